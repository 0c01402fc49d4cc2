# SPDX-License-Identifier: MIT
"""AR(1) errors against scipy.stats.multivariate_normal, and held parameters.

Under AR(1) errors the residuals on the error's scale, in year order, are
multivariate normal with covariance σ²/(1 − ρ²)·ρ^|yᵢ − yⱼ| (a gap of k
years puts ρ^k between two fitted rows), and lognormal error adds the
Jacobian −Σ ln R. On every published data set with years, every curve and
both errors, the package's log-likelihood is scipy's density at its
estimates; a direct search of that density (Nelder-Mead from the package's
estimates, σ at its maximum) finds nothing higher.
"""
from __future__ import annotations

import math
from typing import Dict

import numpy as np
import pytest
from scipy.optimize import minimize
from scipy.stats import multivariate_normal

import sorvek
from conftest import data_names, load

# The curves as written here, independently of the library.
CURVES = {
    "beverton_holt": lambda p, s: p["a"] * s / (1.0 + p["b"] * s),
    "ricker": lambda p, s: p["a"] * s * np.exp(-p["b"] * s),
    "shepherd": lambda p, s: p["a"] * s / (1.0 + (p["b"] * s) ** p["c"]),
    "hockey_stick": lambda p, s: p["a"] * np.minimum(s, p["s_star"]),
    "cushing": lambda p, s: p["a"] * s ** p["b"],
    "saila_lorda": lambda p, s: p["a"] * s ** p["c"] * np.exp(-p["b"] * s),
    "mean": lambda p, s: np.full_like(s, p["a"]),
}
YEARS = [n for n in data_names() if "year" in load(n).table]


def with_years(name: str):
    ds = load(name)
    keep = ds.complete
    return (ds.table["stock"].to_numpy(float)[keep], ds.table["recruits"].to_numpy(float)[keep],
            ds.table["year"].to_numpy()[keep].astype(int))


def loglik(curve: str, error: str, p: Dict[str, float], s, r, years, sigma=None) -> float:
    """The density of the observed R at parameters p: at `sigma`, or at its
    maximum-likelihood value for the given ρ."""
    f = CURVES[curve](p, s)
    with np.errstate(all="ignore"):
        e = np.log(r) - np.log(f) if error == "lognormal" else r - f
    if not np.all(np.isfinite(e)):
        return -math.inf
    rho = p["rho"]
    omega = rho ** np.abs(np.subtract.outer(years, years)) / (1.0 - rho * rho)
    if sigma is None:
        sigma2 = float(e @ np.linalg.solve(omega, e)) / len(e)
    else:
        sigma2 = sigma * sigma
    ll = multivariate_normal(mean=np.zeros(len(e)), cov=sigma2 * omega).logpdf(e)
    return float(ll - np.sum(np.log(r))) if error == "lognormal" else float(ll)


def test_some_sets_have_gaps_between_years() -> None:
    gaps = [n for n in YEARS if np.any(np.diff(np.sort(with_years(n)[2])) > 1)]
    assert len(gaps) >= 2


@pytest.mark.parametrize("error", ["lognormal", "normal"])
@pytest.mark.parametrize("curve", sorted(CURVES))
@pytest.mark.parametrize("name", YEARS)
def test_the_likelihood_is_the_multivariate_normal_density(name, curve, error) -> None:
    s, r, years = with_years(name)
    f = sorvek.fit(s, r, curve=curve, error=error, ar1=True, year=years)
    names = [q.name for q in f.parameters]
    assert f.ar1 and names[-1] == "rho" and len(f.innovations) == f.n
    if f.status not in ("converged", "at_bound"):
        return
    p = f.estimates
    ll = loglik(curve, error, p, s, r, years, f.sigma_ml)
    assert f.loglik == pytest.approx(ll, rel=1e-9, abs=1e-9)
    # sigma_ml is the maximum-likelihood sigma at these parameters.
    assert ll == pytest.approx(loglik(curve, error, p, s, r, years), rel=1e-10, abs=1e-10)
    k = len(names) + 1
    n = f.n
    assert f.k == k
    assert f.aicc == pytest.approx(-2 * ll + 2 * k + 2 * k * (k + 1) / (n - k - 1), rel=1e-9)
    assert f.bic == pytest.approx(-2 * ll + k * math.log(n), rel=1e-9)


def admissible(curve: str, p: Dict[str, float], s) -> bool:
    ok = p["a"] > 0 and abs(p["rho"]) < 1
    if "b" in p and curve != "cushing":
        ok = ok and p["b"] >= 0
    if "s_star" in p:
        ok = ok and s.min() <= p["s_star"] <= s.max()
    return ok


@pytest.mark.parametrize("error", ["lognormal", "normal"])
@pytest.mark.parametrize("curve", ["ricker", "beverton_holt", "cushing", "mean"])
@pytest.mark.parametrize("name", YEARS)
def test_no_parameters_nearby_are_better(name, curve, error) -> None:
    s, r, years = with_years(name)
    f = sorvek.fit(s, r, curve=curve, error=error, ar1=True, year=years)
    if f.status not in ("converged", "at_bound"):
        return
    p0 = f.estimates
    scale = {q.name: max(abs(q.estimate), q.se if math.isfinite(q.se) else 0.0, 1e-3)
             for q in f.parameters}
    scale["rho"] = 0.1

    def minus(x):
        p = {k: p0[k] + v * scale[k] for k, v in zip(p0, x)}
        if not admissible(curve, p, s):
            return 1e300
        v = -loglik(curve, error, p, s, r, years)
        return v if math.isfinite(v) else 1e300

    best = minimize(minus, np.zeros(len(p0)), method="Nelder-Mead",
                    options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 4000})
    assert f.loglik >= -best.fun - 1e-7 * max(1.0, abs(best.fun))


@pytest.mark.parametrize("curve", ["ricker", "beverton_holt", "hockey_stick", "saila_lorda"])
@pytest.mark.parametrize("error", ["lognormal", "normal"])
def test_rho_held_at_zero_is_the_independent_fit(curve, error) -> None:
    s, r, years = with_years("skeena")
    iid = sorvek.fit(s, r, curve=curve, error=error)
    held = sorvek.fit(s, r, curve=curve, error=error, ar1=True, year=years, fixed={"rho": 0.0})
    assert held.k == iid.k and held.estimate("rho") == 0.0 and held.parameters[-1].fixed
    assert held.loglik == pytest.approx(iid.loglik, rel=1e-10)
    for q in iid.parameters:
        assert held.estimate(q.name) == pytest.approx(q.estimate, rel=1e-6)


@pytest.mark.parametrize("outer, inner", [("shepherd", "beverton_holt"),
                                          ("saila_lorda", "ricker")])
@pytest.mark.parametrize("error", ["lognormal", "normal"])
@pytest.mark.parametrize("name", data_names())
def test_nested_curves_with_c_held_at_1(name, outer, inner, error) -> None:
    ds = load(name)
    s, r = (ds.table[c].to_numpy(float)[ds.complete] for c in ("stock", "recruits"))
    if error == "lognormal" and (r <= 0).any():
        return
    small = sorvek.fit(s, r, curve=inner, error=error)
    held = sorvek.fit(s, r, curve=outer, error=error, fixed={"c": 1.0})
    assert held.status == small.status and held.k == small.k
    assert held.estimate("c") == 1.0 and math.isnan(held.parameters[2].se)
    if small.status in ("converged", "at_bound"):
        assert held.rss == pytest.approx(small.rss, rel=1e-9)
        assert held.loglik == pytest.approx(small.loglik, rel=1e-9)


def test_an_ar1_fit_everywhere() -> None:
    s, r, years = with_years("skeena")
    f = sorvek.fit(s, r, ar1=True, year=years)
    assert [q.name for q in f.parameters] == ["a", "b", "rho"]
    assert f.covariance.shape == (3, 3)
    assert "AR(1)" in repr(f) and "rho" in repr(f)
    d = f.to_dict()
    assert d["ar1"] is True and d["parameters"][-1]["name"] == "rho"
    assert len(d["innovations"]) == f.n
    # The curve and its band do not involve rho: the band is the delta
    # method over (a, b).
    band = f.predict([100.0, 1000.0], interval="confidence")
    assert np.all(band.lower < band.fit) and np.all(band.fit < band.upper)
    conf = f.confint()
    assert list(conf.index) == ["a", "b", "rho"]
    assert conf.loc["rho", "lower"] < f.estimate("rho") < conf.loc["rho", "upper"]
    # A held parameter: no se, the band from the others.
    held = sorvek.fit(s, r, fixed={"b": 1e-3})
    assert held.k == 2 and "(held)" in repr(held)
    assert np.all(np.isfinite(held.predict([100.0], interval="confidence").lower))
    # The same fit after a round trip through pickle.
    import pickle
    back = pickle.loads(pickle.dumps(f))
    assert back.to_dict()["parameters"] == d["parameters"]
