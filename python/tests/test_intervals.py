# SPDX-License-Identifier: MIT
"""Profile-likelihood intervals, the bootstrap and the band of the curve.

Against the library's own numbers (recorded below from a C++ run, which the
R package's tests hold too, so that the three agree: the bootstrap to the
bit), against the defining property of a profile interval computed here in
closed form, against R boot's percentile rule written out with scipy, and
bad input.

The reference values come from the library's C++ interface on the Skeena
data (rows with both values; no years):
  fit_optimum(curve, data, {error}) -> f
  profile_intervals(f, data, 0.95)
  bootstrap(f, data, {replicates = 200, method, seed, threads = 2,
                      keep_replicates = true})
  curve_band(f, {100, 1000}, 0.9, &boot) and curve_band(f, {100, 1000}, 0.9)
each printed with printf("%.17g").
"""
from __future__ import annotations

import math
import pickle

import numpy as np
import pytest
from scipy import stats

import sorvek
from conftest import load

NAN = math.nan
REFERENCE = {
    "ricker_lognormal": dict(
        curve="ricker", error="lognormal", resample="residual", seed=7,
        profile={"a": (1.9578292815621483, 4.644959174150582),
                 "b": (NAN, 0.0013203897478628107),
                 "smsy": (444.38791961747575, NAN),
                 "umsy": (0.30622654484010287, 0.60554142711505154),
                 "sgen": (116.88108427820676, NAN)},
        counts=(193, 7, 0, 0, 0),
        boot_a=(3.1023897721406883, 0.61380004419475953, 2.0393499281120246,
                4.3409326728779742, 1.9122458577655119, 4.2084833387051281),
        boot_smsy=(1005.0733293105768, 901.88805106881046, 436.2738590220157,
                   3667.989987658922, 436.3915846367467, 3683.1051324643827),
        band=(216.25767118038115, 2133.5881473975878),
        delta=(207.61449312145791, 2203.6062161262007)),
    "bh_normal": dict(
        curve="beverton_holt", error="normal", resample="parametric", seed=11,
        profile={"a": (2.1613204705891853, 11.157246018455616),
                 "b": (7.6227221793810532e-05, 0.0064896856414133758),
                 "smsy": (355.02032468913325, 6408.8549423669147),
                 "umsy": (0.31979406558268753, 0.70062088840432513),
                 "sgen": (41.011353581413083, 3707.5187686682107)},
        counts=(193, 7, 0, 0, 0),
        boot_a=(5.2315711100107531, 4.7582513642021116, 2.0282686467640763,
                14.096769030853961, 2.04358011731349, 14.22416145489219),
        boot_smsy=(1060.3982408299494, 1382.5034306491518, 276.17198410000549,
                   5141.3628685386539, 276.96227133113194, 5155.4412863896077),
        band=(216.10927667959305, 2113.5209609629928),
        delta=(221.12869702041866, 2155.094988063337)),
    "ricker_case": dict(
        curve="ricker", error="lognormal", resample="case", seed=3,
        counts=(190, 10, 0, 0, 0),
        boot_a=(3.1920249787928765, 0.81168974404821559, 1.9713530437732711,
                5.2448087241752637, 1.7452754845907916, 4.5888810623813301),
        boot_smsy=(1255.518875041407, 2683.6056800967317, 434.02820891836319,
                   6226.2557582234276, 447.14577342777062, 9452.1500378932069),
        band=(202.05526320454314, 2160.8622704635595)),
}
SUMMARY = ["mean", "se", "percentile_lower", "percentile_upper", "bca_lower", "bca_upper"]


@pytest.fixture(scope="module")
def skeena():
    t = load("skeena").table.dropna(subset=["stock", "recruits"])
    return t.stock.to_numpy(), t.recruits.to_numpy(), t.year.to_numpy()


def _same(got, want) -> bool:
    return all((math.isnan(g) and math.isnan(w)) or g == pytest.approx(w, rel=1e-13)
               for g, w in zip(got, want))


@pytest.mark.parametrize("case", [k for k in REFERENCE if "profile" in REFERENCE[k]])
def test_profile_intervals_are_the_librarys(skeena, case: str) -> None:
    x = REFERENCE[case]
    s, r, _ = skeena
    f = sorvek.fit(s, r, curve=x["curve"], error=x["error"])
    ci = f.confint()
    assert list(ci.index) == ["a", "b"]
    assert list(ci.columns) == ["estimate", "se", "lower", "upper", "lower_bounded",
                                "upper_bounded", "method", "level", "message"]
    assert (ci.method == "profile").all() and (ci.level == 0.95).all()
    points = f.refpoint_intervals()
    for name, want in x["profile"].items():
        row = (ci if name in ci.index else points).loc[name]
        assert _same((row.lower, row.upper), want), name
        assert (row.lower_bounded, row.upper_bounded) == \
            (not math.isnan(want[0]), not math.isnan(want[1])), name
    if case == "ricker_lognormal":
        assert "not bounded" in ci.loc["b", "message"]
        assert points.loc[["smax", "rmax", "seq"], "lower"].isna().all()
        assert points.loc["smsy", "method"] == "profile"
        assert points.loc["smax", "method"] is None


@pytest.mark.parametrize("name", ["skeena", "karluk", "chinook_klamath"])
def test_profile_ends_are_where_the_deviance_is_the_quantile(name: str) -> None:
    """Ricker, lognormal error: y = ln(R/S) = ln a − bS + e. With b held,
    ln a = mean(y + bS); with a held, b = max(0, Σ S(ln a − y)/Σ S²). Deviance
    n ln(rss/rss_min); Umsy fixes a = exp(u)/(1 − u) (Umsy = 1 − W(e/a))."""
    t = load(name).table.dropna(subset=["stock", "recruits"])
    S, R = t.stock.to_numpy(), t.recruits.to_numpy()
    y = np.log(R / S)
    f = sorvek.fit(S, R)

    def rss_b(b: float) -> float:
        e = y + b * S
        return float(np.sum((e - e.mean()) ** 2))

    def rss_a(a: float) -> float:
        b = max(0.0, float(np.sum(S * (np.log(a) - y)) / np.sum(S ** 2)))
        return float(np.sum((y - np.log(a) + b * S) ** 2))

    ends = {"a": lambda v: rss_a(v), "b": lambda v: rss_b(v),
            "umsy": lambda u: rss_a(math.exp(u) / (1 - u))}
    q = stats.chi2.ppf(0.9, 1)
    table = f.confint(level=0.9)
    points = f.refpoint_intervals(level=0.9)
    for p, rss in ends.items():
        row = (table if p in table.index else points).loc[p]
        for v in (row.lower, row.upper):
            if not math.isnan(v):
                assert len(S) * math.log(rss(v) / f.rss) == pytest.approx(q, rel=1e-6), p


@pytest.mark.parametrize("case", list(REFERENCE))
def test_bootstrap_is_the_librarys_for_any_jobs(skeena, case: str) -> None:
    x = REFERENCE[case]
    s, r, _ = skeena
    f = sorvek.fit(s, r, curve=x["curve"], error=x["error"])
    one = sorvek.bootstrap(f, n=200, resample=x["resample"], seed=x["seed"], jobs=1)
    four = sorvek.bootstrap(f, n=200, resample=x["resample"], seed=x["seed"], jobs=4)
    assert one.replicates.equals(four.replicates) and one.summary.equals(four.summary)
    assert tuple(one.counts.values()) == x["counts"]
    assert one.replicates.status.value_counts(sort=False).tolist() == list(x["counts"])
    # The same bits as the C++ run (and the R package's test).
    assert tuple(one.summary.loc["a", SUMMARY]) == x["boot_a"]
    assert tuple(one.summary.loc["smsy", SUMMARY]) == x["boot_smsy"]
    ok = one.replicates.status.isin(["converged", "at_bound"])
    a = np.sort(one.replicates.a[ok].to_numpy())
    assert a.mean() == pytest.approx(x["boot_a"][0], rel=1e-13)
    assert a.std(ddof=1) == pytest.approx(x["boot_a"][1], rel=1e-12)
    # R boot's percentile rule (norm.inter): the (n + 1)α-th order
    # statistic, interpolated on the normal quantile scale.
    n = len(a)
    for alpha, want in ((0.025, x["boot_a"][2]), (0.975, x["boot_a"][3])):
        k = (n + 1) * alpha
        lo = int(math.floor(k))
        zk, zl, zu = (stats.norm.ppf(v) for v in (alpha, lo / (n + 1), (lo + 1) / (n + 1)))
        value = a[lo - 1] + (zk - zl) / (zu - zl) * (a[lo] - a[lo - 1])
        assert value == pytest.approx(want, rel=1e-12)
    # Used in the intervals and the band.
    ci = f.confint(method="bootstrap", bootstrap=one, kind="bca")
    assert tuple(ci.loc["a", ["lower", "upper"]]) == x["boot_a"][4:6]
    assert (ci.method == "bca").all()
    points = f.refpoint_intervals(method="bootstrap", bootstrap=one)
    assert tuple(points.loc["smsy", ["lower", "upper"]]) == x["boot_smsy"][2:4]
    band = f.predict([100.0, 1000.0], interval="confidence", level=0.9, bootstrap=one)
    assert _same((band.lower[0], band.upper[1]), x["band"])
    assert (band.method == "percentile").all()
    if "delta" in x:
        delta = f.predict([100.0, 1000.0], interval="confidence", level=0.9)
        assert _same((delta.lower[0], delta.upper[1]), x["delta"])
        assert (delta.method == "delta").all()
    assert pickle.loads(pickle.dumps(one)).replicates.equals(one.replicates)
    assert f"200 {x['resample']} replicates, seed {x['seed']}" in repr(one)


def test_bootstrap_without_one_given_runs_the_default(skeena) -> None:
    s, r, years = skeena
    f = sorvek.fit(s, r, ar1=True, year=years)
    b = sorvek.bootstrap(f, n=1000)
    assert b.seed == 2024 and list(b.summary.index[:3]) == ["a", "b", "rho"]
    ci = f.confint(method="bootstrap")
    assert ci.equals(b.confint().loc[["a", "b", "rho"]])
    assert not sorvek.bootstrap(f, n=50, seed=1).replicates.equals(
        sorvek.bootstrap(f, n=50, seed=2).replicates)


def test_the_gil_is_released_while_the_bootstrap_runs(skeena, monkeypatch) -> None:
    """A Python thread keeps ticking while the library bootstraps (the
    pattern of test_groups' test of fit_groups)."""
    import threading
    import time

    from sorvek import _core
    s, r, _ = skeena
    f = sorvek.fit(s, r)
    window = {}
    real = _core.bootstrap

    def timed(*args, **kwargs):
        window["start"] = time.perf_counter()
        try:
            return real(*args, **kwargs)
        finally:
            window["end"] = time.perf_counter()

    monkeypatch.setattr(_core, "bootstrap", timed)
    ticks = []
    done = threading.Event()

    def ticker() -> None:
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        sorvek.bootstrap(f, n=50000, jobs=1)
    finally:
        done.set()
        thread.join()
    inside = [t for t in ticks if window["start"] < t < window["end"]]
    # Held, the GIL would allow no tick at all inside the window.
    assert len(inside) >= 10, f"{len(inside)} ticks in {window['end'] - window['start']:.3f} s"


@pytest.fixture(scope="module")
def fits(skeena):
    s, r, years = skeena
    walleye = load("walleye_escanaba").table
    return {
        "fit": sorvek.fit(s, r),
        "ar1": sorvek.fit(s, r, ar1=True, year=years),
        "exact": sorvek.fit(s, r, method="exact"),
        "flat": sorvek.fit(walleye.stock, walleye.recruits, curve="beverton_holt"),
        "other": sorvek.bootstrap(sorvek.fit(s, r, error="normal"), n=20),
    }


@pytest.mark.parametrize("call, message", [
    (lambda f: f["fit"].confint(level=1.0), "level = 1.0: a level lies between 0 and 1"),
    (lambda f: f["fit"].confint(level=True), "level = True"),
    (lambda f: sorvek.bootstrap(f["fit"], level=95), "level = 95"),
    (lambda f: f["fit"].predict([1.0], interval="confidence", level=0), "level = 0"),
    (lambda f: f["fit"].refpoint_intervals(level=-1), "level = -1"),
    (lambda f: f["fit"].confint(method="likelihood"), "the interval methods are 'profile'"),
    (lambda f: f["fit"].refpoint_intervals(method="wald"), "choose 'profile', 'bootstrap'"),
    (lambda f: sorvek.bootstrap(f["fit"], n=0), "n = 0: the number of replicates"),
    (lambda f: sorvek.bootstrap(f["fit"], n=2.5), "n = 2.5"),
    (lambda f: sorvek.bootstrap(f["fit"], seed=-1), "seed = -1: a seed is a whole number"),
    (lambda f: sorvek.bootstrap(f["fit"], resample="cases"), "resample = 'cases'"),
    (lambda f: sorvek.bootstrap(f["fit"], jobs=0), "jobs = 0"),
    (lambda f: sorvek.bootstrap(f["ar1"], n=10, resample="case"),
     "loses the year order that AR\\(1\\) errors live in"),
    (lambda f: sorvek.bootstrap(f["exact"]), "the exact path has no likelihood"),
    (lambda f: sorvek.bootstrap(f["flat"], n=10),
     "a bootstrap needs a fit whose optimum is attained .* not_identifiable"),
    (lambda f: f["flat"].confint(),
     "a profile needs a fit whose optimum is attained .* not_identifiable"),
    (lambda f: f["fit"].confint(method="bootstrap", bootstrap=f["other"]),
     "the bootstrap is of another fit"),
    (lambda f: f["fit"].predict([1.0], interval="confidence", bootstrap=f["other"]),
     "the bootstrap is of another fit"),
    (lambda f: f["fit"].predict([1.0], interval="prediction",
                                bootstrap=sorvek.bootstrap(f["fit"], n=10)),
     "interval='confidence'"),
    (lambda f: f["fit"].confint(method="bootstrap", level=0.9,
                                bootstrap=sorvek.bootstrap(f["fit"], n=10)),
     "summarised at level 0.95, not 0.9"),
    (lambda f: sorvek.bootstrap(f["fit"], n=10).confint("student"), "kind = 'student'"),
])
def test_bad_input_is_refused(fits, call, message: str) -> None:
    with pytest.raises(sorvek.InputError, match=message):
        call(fits)


def test_a_fit_without_an_optimum_has_no_band_or_points(fits) -> None:
    flat = fits["flat"]
    assert flat.predict([100.0], interval="confidence").lower.isna().all()
    assert flat.refpoint_intervals().lower.isna().all()
