# SPDX-License-Identifier: MIT
"""sorvek.fit and its results: fields, predictions and intervals, the exact path."""
from __future__ import annotations

import json
import math
import pickle

import numpy as np
import pandas as pd
import pytest
from scipy import stats

import sorvek
from sorvek import _core
from conftest import load

# Derivatives of ln f (lognormal) and f (normal) with respect to (a, b),
# written down by hand for the delta method's check.
GRADIENT = {
    ("ricker", "lognormal"): lambda a, b, s: np.column_stack([np.full_like(s, 1 / a), -s]),
    ("beverton_holt", "lognormal"):
        lambda a, b, s: np.column_stack([np.full_like(s, 1 / a), -s / (1 + b * s)]),
    ("ricker", "normal"):
        lambda a, b, s: np.column_stack([s * np.exp(-b * s), -a * s * s * np.exp(-b * s)]),
    ("beverton_holt", "normal"):
        lambda a, b, s: np.column_stack([s / (1 + b * s), -a * s * s / (1 + b * s) ** 2]),
}
CURVE = {"ricker": lambda a, b, s: a * s * np.exp(-b * s),
         "beverton_holt": lambda a, b, s: a * s / (1 + b * s)}


@pytest.fixture(scope="module")
def skeena():
    ds = load("skeena")
    return ds.table["stock"].to_numpy(float), ds.table["recruits"].to_numpy(float), ds.year


def test_every_field_of_the_cpp_result_is_an_attribute(skeena) -> None:
    s, r, year = skeena
    f = sorvek.fit(s, r, year=year, spr0=1.5)
    assert f.fields == list(_core.result_fields())
    for name in f.fields:
        getattr(f, name)
    assert f.reference_points is f.refpoints
    assert set(f.refpoints) == set(_core.refpoint_fields())
    assert [p.name for p in f.parameters] == list(sorvek.curves()[1].parameters)
    assert f.estimate("b") == f.parameters[1].estimate and math.isnan(f.estimate("c"))
    assert f.covariance.shape == (2, 2)
    assert f.covariance[0, 0] == pytest.approx(f.parameters[0].se ** 2, rel=1e-12)
    assert f.used.tolist() == list(range(len(s)))
    assert f.residuals == pytest.approx(np.log(r) - np.log(f.fitted), abs=1e-12)
    with pytest.raises(AttributeError):
        f.status = "converged"


def test_to_dict_is_json_with_the_cpp_names(skeena) -> None:
    s, r, _ = skeena
    for method in ("optimum", "exact"):
        d = sorvek.fit(s, r, method=method).to_dict()
        assert d["method"] == method
        back = json.loads(json.dumps(d))
        assert back.keys() == d.keys()
    d = sorvek.fit(s, r).to_dict()
    assert list(d)[1:] == list(_core.result_fields())
    assert d["parameters"][0] == {"name": "a", "estimate": d["parameters"][0]["estimate"],
                                  "se": d["parameters"][0]["se"], "at_bound": False,
                                  "fixed": False}


def test_results_pickle_to_the_same_bits(skeena) -> None:
    """For dask.distributed and multiprocessing, which send results between
    processes."""
    s, r, year = skeena
    for f in (sorvek.fit(s, r, year=year, spr0=2.0, curve="beverton_holt"),
              sorvek.fit(s, r, method="exact")):
        back = pickle.loads(pickle.dumps(f))
        assert type(back) is type(f)
        assert json.dumps(back.to_dict()) == json.dumps(f.to_dict())
    back = pickle.loads(pickle.dumps(sorvek.fit(s, r)))
    assert back.predict(700.0) == sorvek.fit(s, r).predict(700.0)


def test_repr_says_what_was_fitted(skeena) -> None:
    s, r, _ = skeena
    text = repr(sorvek.fit(s, r, curve="beverton-holt"))
    assert text.startswith("<sorvek.OptimumFit Beverton-Holt, lognormal error, n = 28")
    assert "converged" in text and "se" in text
    assert repr(sorvek.fit(s, r, method="exact")).startswith("<sorvek.ExactFit ricker")


@pytest.mark.parametrize("curve, error", sorted(GRADIENT))
def test_prediction_intervals_by_the_delta_method(skeena, curve: str, error: str) -> None:
    s, r, _ = skeena
    f = sorvek.fit(s, r, curve=curve, error=error)
    a, b = f.estimate("a"), f.estimate("b")
    at = np.array([50.0, 300.0, 800.0, 1500.0, 3000.0])
    assert f.predict(at) == pytest.approx(CURVE[curve](a, b, at), rel=1e-13)
    assert f.predict(800.0) == pytest.approx(CURVE[curve](a, b, 800.0), rel=1e-13)
    assert f.predict(s[f.used]) == pytest.approx(f.fitted, rel=1e-13)

    g = GRADIENT[(curve, error)](a, b, at)
    se = np.sqrt(np.einsum("ij,jk,ik->i", g, f.covariance, g))
    t = stats.t.ppf(0.975, f.n - 2)
    centre = np.log(CURVE[curve](a, b, at)) if error == "lognormal" else CURVE[curve](a, b, at)
    back = np.exp if error == "lognormal" else (lambda x: x)
    conf = f.predict(at, interval="confidence")
    assert list(conf.columns) == ["stock", "fit", "se", "lower", "upper", "method"]
    assert conf.se.to_numpy() == pytest.approx(se, rel=1e-6)
    # The library's band: on the log scale with the normal quantile, for
    # either error.
    fit = CURVE[curve](a, b, at)
    se_log = se if error == "lognormal" else se / fit
    z = stats.norm.ppf(0.975)
    assert conf.lower.to_numpy() == pytest.approx(fit * np.exp(-z * se_log), rel=1e-6)
    assert conf.upper.to_numpy() == pytest.approx(fit * np.exp(z * se_log), rel=1e-6)
    assert (conf.method == "delta").all()

    pred = f.predict(at, interval="prediction", level=0.9)
    t90 = stats.t.ppf(0.95, f.n - 2)
    se_new = np.sqrt(se ** 2 + f.sigma ** 2)
    assert pred.lower.to_numpy() == pytest.approx(back(centre - t90 * se_new), rel=1e-6)
    assert (pred.se > conf.se).all()


def test_intervals_at_a_bound_and_without_a_covariance() -> None:
    ds = load("kingcrab_kodiak")  # Ricker at b = 0 under lognormal error
    f = sorvek.fit(ds.table.stock, ds.table.recruits, curve="ricker")
    assert f.status == "at_bound" and f.parameters[1].at_bound
    band = f.predict([1e4, 2e4], interval="confidence")
    assert band.se.notna().all() and (band.lower < band.fit).all()
    ds = load("walleye_escanaba")  # Beverton-Holt not identifiable
    f = sorvek.fit(ds.table.stock, ds.table.recruits, curve="beverton_holt")
    assert f.status == "not_identifiable"
    assert f.predict([100.0], interval="confidence").lower.isna().all()


def test_wald_intervals_against_scipys_t(skeena) -> None:
    s, r, _ = skeena
    f = sorvek.fit(s, r, curve="ricker")
    ci = f.confint(level=0.9, method="wald")
    t = stats.t.ppf(0.95, f.n - 2)
    for p in f.parameters:
        assert ci.loc[p.name, "lower"] == pytest.approx(p.estimate - t * p.se, rel=1e-14)
        assert ci.loc[p.name, "upper"] == pytest.approx(p.estimate + t * p.se, rel=1e-14)
    assert (ci.method == "wald").all()
    with pytest.raises(ValueError, match="the interval methods are 'profile', 'bootstrap'"):
        f.confint(method="score")


@pytest.mark.parametrize("p, df, expected, rel", [
    # Closed forms: t with 1 degree of freedom is Cauchy, with 2 it is
    # (2p - 1) / sqrt(2p(1 - p)); infinitely many give the normal.
    (0.975, 1, math.tan(math.pi * 0.475), 1e-14),
    (0.05, 2, (2 * 0.05 - 1) / math.sqrt(2 * 0.05 * 0.95), 1e-14),
    (0.975, math.inf, stats.norm.ppf(0.975), 1e-14),
    # scipy's t quantile, good to about 1e-11.
    (0.975, 12.5, stats.t.ppf(0.975, 12.5), 1e-9),
    (0.999, 200, stats.t.ppf(0.999, 200), 1e-9),
])
def test_t_quantiles(p: float, df: float, expected: float, rel: float) -> None:
    assert _core.t_quantile(p, df) == pytest.approx(expected, rel=rel)


@pytest.mark.parametrize("given", [
    "list", "tuple", "series with NA left out", "Int64 series", "float32 array", "generator",
])
def test_array_likes(skeena, given: str) -> None:
    s, r, year = skeena
    expected = sorvek.fit(s, r, year=year)
    use = None
    if given == "list":
        args = (list(s), list(r))
    elif given == "tuple":
        args = (tuple(s), tuple(r))
    elif given == "series with NA left out":
        ss = pd.Series(np.append(s, np.nan))
        rr = pd.Series(np.append(r, np.nan), dtype="Float64")
        rr.iloc[-1] = pd.NA
        args, use, year = (ss, rr), [True] * len(s) + [False], np.append(year, -1)
    elif given == "Int64 series":
        args = (pd.Series(s.astype(np.int64), dtype="Int64"), pd.Series(r, dtype="Int64"))
    elif given == "float32 array":
        args = (s.astype(np.float32), r.astype(np.float32))  # integral: exact in float32
    else:
        args = ((x for x in s), (x for x in r))
    f = sorvek.fit(*args, year=year, use=use)
    assert f.to_dict()["parameters"] == expected.to_dict()["parameters"]
    assert f.rss == expected.rss


def test_the_callers_arrays_are_untouched(skeena) -> None:
    s, r, year = skeena
    s, r = s.copy(), r.copy()
    s[3] = -s[3]
    kept = (s.copy(), r.copy(), year.copy())
    with pytest.raises(sorvek.InputError):
        sorvek.fit(s, r, year=year)
    sorvek.fit(s, r, year=year, use=np.arange(len(s)) != 3)
    sorvek.fit(s, r, use=np.arange(len(s)) != 3, method="exact")
    for before, after in zip(kept, (s, r, year)):
        assert np.array_equal(before, after)


def test_curve_names_come_from_the_library() -> None:
    names = [c.name for c in sorvek.curves()]
    assert names[:2] == ["beverton_holt", "ricker"]
    assert [c[0] for c in _core.curves()] == names
    for c in sorvek.curves():
        assert c.parameters[0] == "a" and c.formula.startswith("R = ")
    assert sorvek.error_models() == ["lognormal", "normal"]


def test_exact_path_gives_the_dll_hosts_numbers(skeena) -> None:
    s, r, _ = skeena
    s = s / 7.0  # values that single precision rounds
    f = sorvek.fit(s, r / 3.0, curve="beverton_holt", method="exact")
    assert f.fields == ["curve", "nobs", "npts", "a0", "b0", "rlin", "rcur", "afit", "bfit",
                        "rfit", "ssq_start", "ssq_fit", "evaluations", "iterations",
                        "damping", "stop", "used", "yhat", "resid", "refpoints", "status",
                        "message", "ssq_optimum", "ssq_excess", "optimum_status"]
    for name in ("a0", "b0", "rlin", "rcur", "afit", "bfit", "rfit"):
        v = getattr(f, name)
        assert float(np.float32(v)) == v, name  # as the float block holds it
    # The fit of the narrowed observations, not of the doubles.
    g = sorvek.fit(s.astype(np.float32), (r / 3.0).astype(np.float32),
                   curve="beverton_holt", method="exact")
    assert json.dumps(g.to_dict()) == json.dumps(f.to_dict())
    assert f.estimates == {"a": f.afit, "b": f.bfit}
    assert f.predict(100.0) == pytest.approx(CURVE["beverton_holt"](f.afit, f.bfit, 100.0),
                                             rel=1e-14)
    with pytest.raises(ValueError, match="no covariance"):
        f.predict([1.0], interval="confidence")
