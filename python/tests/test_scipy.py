# SPDX-License-Identifier: MIT
"""The second engine's optimum against scipy.optimize.least_squares.

On every published data set, for every curve and error structure, scipy
minimises the same sum of squares on the error's scale from several starts:
a spread of the curve's parameters on the data's scale (a from the data at
each), the linearised regression's start for Beverton-Holt and Ricker, and
the package's own optimum (so that scipy's polish would find any lower point
next to it). The package's sum of squares is never above the best that scipy
finds by more than 1e-9 relative. The hockey stick, whose objective has a
kink at every stock, is checked against a search of every interval between
sorted stocks instead.
"""
from __future__ import annotations

import itertools
import math
from dataclasses import dataclass
from typing import Callable, List, Sequence, Tuple

import numpy as np
import pytest
from scipy.optimize import least_squares, minimize_scalar

import sorvek
from conftest import data_names, load

TOLERANCE = 1e-9


@dataclass(frozen=True)
class Curve:
    """A curve as the test writes it down, independently of the library:
    f(a, theta, S), the bounds of theta, and starting values of theta given
    the scale of the stocks."""

    f: Callable[[float, np.ndarray, np.ndarray], np.ndarray]
    lower: Sequence[float]
    starts: Callable[[float], List[Tuple[float, ...]]]


CURVES = {
    "beverton_holt": Curve(lambda a, t, s: a * s / (1.0 + t[0] * s), [0.0],
                           lambda k: [(x / k,) for x in (0.0, 0.1, 1.0, 10.0)]),
    "ricker": Curve(lambda a, t, s: a * s * np.exp(-t[0] * s), [0.0],
                    lambda k: [(x / k,) for x in (0.0, 0.1, 1.0, 10.0)]),
    "shepherd": Curve(lambda a, t, s: a * s / (1.0 + (t[0] * s) ** t[1]), [0.0, 0.0],
                      lambda k: [(x / k, c) for x, c in itertools.product(
                          (0.1, 1.0, 10.0), (0.5, 1.0, 2.0, 4.0))]),
    "cushing": Curve(lambda a, t, s: a * s ** t[0], [-np.inf],
                     lambda k: [(b,) for b in (-1.0, 0.0, 0.5, 1.0)]),
    "saila_lorda": Curve(lambda a, t, s: a * s ** t[1] * np.exp(-t[0] * s), [0.0, 0.0],
                         lambda k: [(x / k, c) for x, c in itertools.product(
                             (0.0, 0.1, 1.0, 10.0), (0.5, 1.0, 2.0))]),
    "mean": Curve(lambda a, t, s: np.full_like(s, a), [], lambda k: [()]),
}

def linearised_start(curve: str, s: np.ndarray, r: np.ndarray):
    """Ordinary least squares on the linearised curve."""
    if curve == "ricker":  # ln(R/S) = ln a - b S
        slope, intercept = np.polyfit(s, np.log(r / s), 1)
        return math.exp(intercept), -slope
    slope, intercept = np.polyfit(1.0 / s, 1.0 / r, 1)  # 1/R = (1/a)(1/S) + b/a
    a = 1.0 / slope
    return a, intercept * a


def scipy_best_rss(curve: str, error: str, s: np.ndarray, r: np.ndarray, ours) -> float:
    c = CURVES[curve]
    p = len(c.lower)

    def residuals(x):
        theta = x[1:]
        with np.errstate(all="ignore"):
            fitted = c.f(np.exp(x[0]), theta, s)
            res = np.log(r) - np.log(fitted) if error == "lognormal" else r - fitted
        return np.where(np.isfinite(res), res, 1e150)

    scale = float(np.median(s))
    starts = [tuple(t) for t in c.starts(scale)]
    if curve in ("beverton_holt", "ricker") and (r > 0).sum() > 2:
        with np.errstate(all="ignore"):
            _, b0 = linearised_start(curve, s[r > 0], r[r > 0])
        if b0 >= 0 and math.isfinite(b0):
            starts.append((b0,))
    theta_ours = tuple(q.estimate for q in ours.parameters[1:])
    if all(math.isfinite(v) for v in theta_ours) and \
            all(v >= lo for v, lo in zip(theta_ours, c.lower)):
        starts.append(theta_ours)
    lower = [-np.inf] + list(c.lower)
    x_scale = [1.0] + [1.0 / scale if lo == 0.0 else 1.0 for lo in c.lower]
    best = math.inf
    for theta in starts:
        # Strictly inside the bounds, as least_squares needs, and a from the
        # data at this shape.
        theta = [max(v, lo + 1e-12 / scale) if math.isfinite(lo) and v <= lo else v
                 for v, lo in zip(theta, c.lower)]
        with np.errstate(all="ignore"):
            shape = c.f(1.0, np.array(theta), s)
            ratio = r[(shape > 0) & (r > 0)] / shape[(shape > 0) & (r > 0)]
        a0 = float(np.exp(np.mean(np.log(ratio)))) if ratio.size else 1.0
        if not (math.isfinite(a0) and a0 > 0):
            continue
        x0 = [math.log(a0)] + list(theta)
        fit = least_squares(residuals, x0, bounds=(lower, [np.inf] * (p + 1)),
                            x_scale=x_scale, xtol=1e-15, ftol=1e-15, gtol=1e-15,
                            max_nfev=400)
        best = min(best, float(np.sum(residuals(fit.x) ** 2)))
    return best


def rows(name: str):
    ds = load(name)
    keep = ds.complete
    return (ds.table["stock"].to_numpy(float)[keep], ds.table["recruits"].to_numpy(float)[keep])


CASES = [(name, curve, error)
         for name in data_names() for curve in sorted(CURVES) for error in ("lognormal", "normal")]


@pytest.mark.parametrize("name, curve, error", CASES)
def test_never_above_scipy(name: str, curve: str, error: str) -> None:
    s, r = rows(name)
    if error == "lognormal" and (r <= 0).any():
        with pytest.raises(sorvek.InputError, match="recruits"):
            sorvek.fit(s, r, curve=curve, error=error)
        return
    ours = sorvek.fit(s, r, curve=curve, error=error)
    assert ours.status in ("converged", "at_bound", "not_identifiable"), ours.message
    theirs = scipy_best_rss(curve, error, s, r, ours)
    assert ours.rss <= theirs * (1.0 + TOLERANCE), \
        f"{name} {curve} {error}: rss {ours.rss!r}, scipy {theirs!r} ({ours.status})"


def hockey_objective(s: np.ndarray, r: np.ndarray, error: str) -> Callable[[float], float]:
    """The hockey stick's objective at breakpoint `x`, a at its closed form:
    the mean of ln R − ln min(S, x) (lognormal), least squares on
    R = a·min(S, x) (normal)."""
    def objective(x: float) -> float:
        m = np.minimum(s, x)
        if error == "lognormal":
            e = np.log(r) - np.log(m)
            return float(np.sum((e - e.mean()) ** 2))
        return float(np.sum((r - np.sum(r * m) / np.sum(m * m) * m) ** 2))
    return objective


@pytest.mark.parametrize("error", ["lognormal", "normal"])
@pytest.mark.parametrize("name", data_names())
def test_hockey_stick_against_every_breakpoint(name: str, error: str) -> None:
    """Between two neighbouring sorted stocks the objective is smooth in the
    breakpoint; a bounded search of each interval, and its ends, finds the
    least."""
    s, r = rows(name)
    f = hockey_objective(s, r, error)
    knots = np.unique(s)
    least = min(f(k) for k in knots)
    for lo, hi in zip(knots[:-1], knots[1:]):
        least = min(least, minimize_scalar(f, bounds=(lo, hi), method="bounded",
                                           options={"xatol": 1e-13 * hi}).fun)
    ours = sorvek.fit(s, r, curve="hockey_stick", error=error)
    s_star = ours.estimate("s_star")
    assert ours.status in ("converged", "at_bound"), ours.message
    assert s.min() <= s_star <= s.max()
    assert ours.rss == pytest.approx(f(s_star), rel=1e-12)
    assert ours.rss <= least * (1.0 + TOLERANCE), f"{name} {error}: {ours.rss!r} vs {least!r}"
    # The covariance s²(JᵀJ)⁻¹ with the derivatives written out: of the curve
    # (normal) or its log (lognormal) in a and s_star, the latter a (or
    # 1/s_star) above the breakpoint and 0 below.
    a = ours.estimate("a")
    above = s > s_star
    if error == "lognormal":
        J = np.column_stack([np.full_like(s, 1.0 / a), np.where(above, 1.0 / s_star, 0.0)])
    else:
        J = np.column_stack([np.minimum(s, s_star), np.where(above, a, 0.0)])
    if s_star in s and s.min() < s_star < s.max():
        # On a stock, a kink of the objective: no curvature, so no standard
        # error for s_star; a's is the one given s_star (as a fit with it
        # held), from a's column alone.
        assert math.isnan(ours.parameters[1].se) and "kink" in ours.message
        assert ours.covariance[0, 0] == pytest.approx(
            ours.rss / (len(s) - 1) / (J[:, 0] @ J[:, 0]), rel=1e-9)
        assert np.isnan(ours.covariance[[0, 1, 1], [1, 0, 1]]).all()
    else:
        cov = ours.rss / (len(s) - 2) * np.linalg.inv(J.T @ J)
        assert ours.covariance == pytest.approx(cov, rel=1e-9)
    # A breakpoint held at a stock: the profile there.
    for x in np.quantile(s, [0.2, 0.5, 0.8]):
        held = sorvek.fit(s, r, curve="hockey_stick", error=error, breakpoint=float(x))
        assert held.estimate("s_star") == x and held.parameters[1].fixed
        assert math.isnan(held.parameters[1].se) and held.k == 2
        assert held.rss == pytest.approx(f(x), rel=1e-10)


def test_every_curve_has_a_check() -> None:
    """A curve added to the library needs its formula here to be checked."""
    assert {c.name for c in sorvek.curves()} == set(CURVES) | {"hockey_stick"}
