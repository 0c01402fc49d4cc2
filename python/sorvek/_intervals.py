# SPDX-License-Identifier: MIT
"""Intervals of a second-engine fit: profile likelihood, the bootstrap and the
band of the fitted curve (the library's sorvek/uncertainty.hpp).

Every number is the library's; this module checks the caller's values and
shapes the results as pandas DataFrames.
"""
from __future__ import annotations

import math
import numbers
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence

import numpy as np
import pandas as pd

from . import _core
from ._input import InputError

if TYPE_CHECKING:  # pragma: no cover
    from ._result import OptimumFit

RESAMPLE = ("residual", "parametric", "case")
DEFAULT_SEED: int = int(_core.default_bootstrap_seed)
# The reference points the library profiles.
PROFILED_POINTS = ("smsy", "umsy", "sgen")
INTERVAL_COLUMNS = ["estimate", "se", "lower", "upper", "lower_bounded", "upper_bounded",
                    "method", "level", "message"]


def check_level(level: Any) -> float:
    if isinstance(level, (bool, np.bool_)) or not isinstance(level, numbers.Real) or \
            not 0.0 < float(level) < 1.0:
        raise InputError(f"level = {level!r}: a level lies between 0 and 1, e.g. 0.95",
                         kind="bad_setting")
    return float(level)


def _whole(name: str, value: Any, low: int, high: int, what: str) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or \
            not low <= int(value) <= high:
        raise InputError(f"{name} = {value!r}: {what}", kind="bad_setting")
    return int(value)


def _refused(ref: Dict[str, Any]) -> InputError:
    return InputError(ref["message"], kind=ref["kind"], column=ref["column"] or None)


def _inputs_args(fit: "OptimumFit") -> tuple:
    i = fit._inputs
    return (i.stock, i.recruits, i.use, i.years)


def _table(rows: List[Dict[str, Any]]) -> pd.DataFrame:
    frame = pd.DataFrame(rows, columns=["quantity"] + INTERVAL_COLUMNS)
    return frame.set_index("quantity")


def _open_as_nan(value: float, bounded: bool) -> float:
    return float(value) if bounded else math.nan


def profile_table(fit: "OptimumFit", names: Sequence[str], level: float) -> pd.DataFrame:
    """The library's profile intervals of `names` as a table (NaN at an open end)."""
    found, refused = _core.profile(fit._core, *_inputs_args(fit), level, list(names))
    if refused is not None:
        raise _refused(refused)
    se = fit.standard_errors
    rows = []
    for q in found:
        rows.append({"quantity": q["name"], "estimate": q["estimate"],
                     "se": se.get(q["name"], math.nan),
                     "lower": _open_as_nan(q["lower"], q["lower_bounded"]),
                     "upper": _open_as_nan(q["upper"], q["upper_bounded"]),
                     "lower_bounded": bool(q["lower_bounded"]),
                     "upper_bounded": bool(q["upper_bounded"]),
                     "method": "profile", "level": level, "message": q["message"]})
    order = {n: i for i, n in enumerate(names)}
    rows.sort(key=lambda row: order.get(row["quantity"], len(order)))
    return _table(rows)


class Bootstrap:
    """A bootstrap of a second-engine fit, made by :func:`sorvek.bootstrap`.

    Attributes
    ----------
    fit : OptimumFit
        The fit bootstrapped.
    resample : str
        ``"residual"``, ``"parametric"`` or ``"case"``.
    n : int
        Replicates.
    seed : int
        The seed; the same seed gives the same bits for any ``jobs``.
    level : float
        The level of the percentile and BCa intervals.
    counts : dict
        How the replicates' fits ended: ``converged``, ``at_bound``,
        ``not_identifiable``, ``failed``, ``refused``. Only the first two
        enter the summaries; the others are counted, never dropped silently.
    summary : pandas.DataFrame
        One row per quantity (the estimated parameters, then the reference
        points the fit defines): ``estimate``, ``mean``, ``se``,
        ``percentile_lower``, ``percentile_upper``, ``bca_lower``,
        ``bca_upper``, the ``*_bounded`` flags, ``bias_z0``,
        ``acceleration``, ``used``, ``undefined``, ``jackknife_undefined``,
        ``extreme``. NaN where too few replicates define an interval.
    replicates : pandas.DataFrame
        One row per replicate: ``status`` and every quantity's value (NaN for
        a failed or refused replicate and where a quantity is undefined).
    message : str
        What to know about the run as a whole, or empty.
    """

    def __init__(self, fit: "OptimumFit", core: Any) -> None:
        d = core.as_dict()
        self._core = core
        self.fit = fit
        self.resample: str = d["resample"]
        self.n: int = int(d["replicates"])
        self.seed: int = int(d["seed"])
        self.level: float = float(d["level"])
        self.counts: Dict[str, int] = {k: int(v) for k, v in d["counts"].items()}
        self.message: str = d["message"]
        columns = dict(d["summary"])
        names = columns.pop("quantity")
        self.summary = pd.DataFrame(columns, index=pd.Index(names, name="quantity"))
        replicates = pd.DataFrame(d["values"], columns=pd.Index(names))
        replicates.insert(0, "status", pd.Categorical(
            d["status"], categories=["converged", "at_bound", "not_identifiable", "failed",
                                     "refused"]))
        replicates.index.name = "replicate"
        self.replicates = replicates

    def __reduce__(self) -> Any:
        # Pickled as its settings: unpickling runs it again, the same bits.
        return (_rerun, (self.fit, self.n, self.resample, self.seed, self.level))

    def confint(self, kind: str = "percentile") -> pd.DataFrame:
        """The percentile (default) or BCa intervals as a table like
        :meth:`OptimumFit.confint`'s, at the level the bootstrap was run with."""
        if kind not in ("percentile", "bca"):
            raise InputError(f"kind = {kind!r}: choose 'percentile' or 'bca'",
                             kind="bad_setting")
        s = self.summary
        rows = []
        for name, q in s.iterrows():
            rows.append({"quantity": name, "estimate": q["estimate"], "se": q["se"],
                         "lower": _open_as_nan(q[f"{kind}_lower"], q[f"{kind}_lower_bounded"]),
                         "upper": _open_as_nan(q[f"{kind}_upper"], q[f"{kind}_upper_bounded"]),
                         "lower_bounded": bool(q[f"{kind}_lower_bounded"]),
                         "upper_bounded": bool(q[f"{kind}_upper_bounded"]),
                         "method": kind, "level": self.level,
                         "message": "extreme order statistics used as endpoints"
                         if q["extreme"] else ""})
        return _table(rows)

    def __repr__(self) -> str:
        counts = ", ".join(f"{v} {k}" for k, v in self.counts.items() if v)
        lines = [f"<sorvek.Bootstrap {self.fit.curve}: {self.n} {self.resample} replicates, "
                 f"seed {self.seed}, level {self.level:g}: {counts}>"]
        for name, q in self.summary.iterrows():
            lines.append(f"  {name:<6} {q['estimate']:>12.6g}  mean {q['mean']:.6g}  "
                         f"se {q['se']:.6g}  percentile [{q['percentile_lower']:.6g}, "
                         f"{q['percentile_upper']:.6g}]  BCa [{q['bca_lower']:.6g}, "
                         f"{q['bca_upper']:.6g}]")
        if self.message:
            lines.append(f"  {self.message}")
        return "\n".join(lines)


def _rerun(fit: "OptimumFit", n: int, resample: str, seed: int, level: float) -> Bootstrap:
    return bootstrap(fit, n=n, resample=resample, seed=seed, level=level)


def bootstrap(result: "OptimumFit", n: int = 1000, resample: str = "residual",
              seed: int = DEFAULT_SEED, level: float = 0.95,
              jobs: Optional[int] = None) -> Bootstrap:
    """Bootstrap a fit on the library's threads.

    `n` replicate data sets are made from the fit and each is refitted with
    the fit's own settings (curve, error, AR(1), held parameters).

    Parameters
    ----------
    result : OptimumFit
        A fit of :func:`sorvek.fit` whose optimum is attained (status
        ``"converged"`` or ``"at_bound"``).
    n : int
        Replicates, at least 1.
    resample : {"residual", "parametric", "case"}
        ``"residual"``: the fitted curve with residuals drawn with
        replacement on the error's scale (centred, scaled by √(n/(n − p)));
        under AR(1) errors the innovations, rebuilt through the recursion.
        ``"parametric"``: errors drawn from N(0, σ²) (AR(1) with the fitted
        ρ). ``"case"``: rows drawn with replacement (refused under AR(1)
        errors).
    seed : int
        0 to 2**64 − 1. Replicate r of the fit draws from a random stream of
        its own, derived from the seed and r: the same seed gives the same
        bits whatever `jobs` is, and the same as the library's C++ interface,
        the sorvek-fit tool and the R package.
    level : float
        Level of the percentile and BCa intervals.
    jobs : int, optional
        Threads; None: one per CPU.

    Returns
    -------
    Bootstrap
        Summaries (mean, se, percentile and BCa intervals), counts of the
        replicates' fits, and every replicate's values.

    Notes
    -----
    The GIL is released while the library fits. Percentile intervals take
    the quantiles as R's ``boot`` package does; BCa (Efron 1987) takes the
    bias from the proportion of replicates below the estimate and the
    acceleration from the jackknife.
    """
    from ._result import OptimumFit

    if not isinstance(result, OptimumFit):
        raise InputError("bootstrap: result must be a fit of sorvek.fit with "
                         "method='optimum' (the exact path has no likelihood to resample "
                         "from)", kind="bad_setting")
    n = _whole("n", n, 1, 2**31 - 1, "the number of replicates is a whole number, at least 1")
    if resample not in RESAMPLE:
        raise InputError(f"resample = {resample!r}: choose 'residual', 'parametric' or "
                         "'case'", kind="bad_setting")
    seed = _whole("seed", seed, 0, 2**64 - 1, "a seed is a whole number from 0 to 2**64 - 1")
    level = check_level(level)
    if jobs is None:
        threads = 0
    else:
        threads = _whole("jobs", jobs, 1, 4096, "give a number of threads, at least 1, or None")
    core, refused = _core.bootstrap(result._core, *_inputs_args(result), n, resample, seed,
                                    threads, level)
    if refused is not None:
        raise _refused(refused)
    return Bootstrap(result, core)


Bootstrap.__module__ = "sorvek"
bootstrap.__module__ = "sorvek"
