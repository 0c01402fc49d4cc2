# SPDX-License-Identifier: MIT
"""Results of a fit: the second engine's (OptimumFit) and the exact path's (ExactFit).

Each result carries every field of its C++ result under the same name,
taken from the library's own list of fields, so that a field added there
appears here. An OptimumFit also keeps the observations and settings it was
fitted with (``_inputs``): what further methods that refit the data
(profile-likelihood intervals, the bootstrap) start from.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Mapping, NamedTuple, Optional, Tuple

import numpy as np
import pandas as pd

from . import _core
from ._input import InputError, float_column


class Parameter(NamedTuple):
    """One parameter of a fit (srk::parameter_estimate)."""

    name: str
    """``"a"``, ``"b"``, ``"c"``, ``"s_star"``, ``"rho"``"""
    estimate: float
    se: float
    """Standard error as R's ``summary(nls)`` gives it: the square root of the
    diagonal of s²(JᵀJ)⁻¹, s² = rss/(n − p); under AR(1) errors from the
    observed information. NaN when the fit is ``not_identifiable`` or
    ``failed``, and for a held parameter."""
    at_bound: bool
    """The estimate lies on one of its bounds (e.g. b = 0)."""
    fixed: bool = False
    """Held at a given value (``fixed``, ``breakpoint``), not estimated."""


class _Fields(Mapping[str, Any]):
    """Read-only named values with attribute access: ``p.smsy``, ``p["smsy"]``."""

    __slots__ = ("_values",)

    def __init__(self, values: Mapping[str, Any]) -> None:
        object.__setattr__(self, "_values", dict(values))

    def __getattr__(self, name: str) -> Any:
        try:
            return self._values[name]
        except KeyError:
            raise AttributeError(f"{type(self).__name__} has no {name!r}") from None

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"{type(self).__name__} is read-only")

    def __getitem__(self, name: str) -> Any:
        return self._values[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self._values))

    def to_dict(self) -> Dict[str, Any]:
        return dict(self._values)

    def __repr__(self) -> str:
        inner = ", ".join(f"{k}={_number(v) if isinstance(v, float) else v!r}"
                          for k, v in self._values.items())
        return f"{type(self).__name__}({inner})"


class ReferencePoints(_Fields):
    """Reference points of a second-engine fit (srk::optimum_refpoints).

    Each is NaN where it is undefined for the curve or the estimates. Stocks
    are in the units of the stocks; the points at maximum sustainable yield,
    Seq and Sgen assume that recruits and spawners are counted in the same
    units.
    """

    smsy: float
    """Stock at maximum sustainable yield."""
    umsy: float
    """Harvest rate at maximum sustainable yield."""
    smax: float
    """Stock of the largest recruitment (Ricker)."""
    rmax: float
    """Largest recruitment (Ricker) or the asymptote (Beverton-Holt)."""
    seq: float
    """Equilibrium stock without fishing: f(Seq) = Seq."""
    sgen: float
    """Stock that recovers to Smsy in one generation: f(Sgen) = Smsy."""
    h: float
    """Steepness, given spr0."""
    r0: float
    """Unfished recruitment, given spr0."""
    spr0: float
    """The unfished spawners per recruit the fit was given (NaN: none)."""
    bias_corrected: bool
    """Computed with a·exp(σ²/2) (bias_correct=True, lognormal error)."""


class ExactReferencePoints(_Fields):
    """Reference points of the exact path's pair (srk::refpoints)."""

    rmax: float
    """Largest recruitment (Ricker) or the asymptote (Beverton-Holt)."""
    s_rmax: float
    """Stock giving rmax (Ricker)."""
    s_half_rmax: float
    """Stock giving rmax/2 (Beverton-Holt)."""
    smsy: float
    umsy: float


def _number(v: float) -> str:
    return "nan" if isinstance(v, float) and math.isnan(v) else f"{v:.6g}"


def _plain(value: Any) -> Any:
    """A field as plain Python values (lists for arrays, dicts for records)."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, _Fields):
        return value.to_dict()
    if isinstance(value, list):
        return [_plain(v) for v in value]
    if isinstance(value, tuple) and hasattr(value, "_asdict"):
        return {k: _plain(v) for k, v in value._asdict().items()}
    return value


@dataclass(frozen=True, eq=False)
class FitInputs:
    """What a fit was made from: the observations as the library took them
    (fresh arrays of the package's own) and the settings."""

    curve: str
    stock: np.ndarray
    recruits: np.ndarray
    use: Optional[np.ndarray]
    years: Optional[np.ndarray]
    error: str
    spr0: float
    bias_correct: bool
    ar1: bool = False
    breakpoint: float = math.nan
    fixed: Tuple[Tuple[str, float], ...] = ()


_INTERVALS = ("confidence", "prediction")


def _check_level(level: Any) -> float:
    if isinstance(level, (bool, np.bool_)) or \
            not (isinstance(level, (int, float, np.integer, np.floating))
                 and 0.0 < float(level) < 1.0):
        raise InputError(f"level = {level!r}: a level lies between 0 and 1, e.g. 0.95",
                         kind="bad_setting")
    return float(level)


def _level_quantile(level: float, df: float) -> float:
    _check_level(level)
    if not df > 0:
        return math.nan
    return _core.t_quantile(0.5 + float(level) / 2.0, float(df))


class _Result:
    """Common behaviour: read-only fields from the library's dictionary."""

    method: str = ""

    def __init__(self, fields: Dict[str, Any]) -> None:
        object.__setattr__(self, "_fields", fields)

    def __getattr__(self, name: str) -> Any:
        fields = object.__getattribute__(self, "_fields")
        try:
            return fields[name]
        except KeyError:
            raise AttributeError(f"{type(self).__name__} has no attribute {name!r}") from None

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"{type(self).__name__} is read-only")

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self._fields))

    @property
    def fields(self) -> List[str]:
        """The names of the C++ result's fields, in its order."""
        return list(self._fields)

    @property
    def reference_points(self) -> Any:
        """The reference points (the same as ``refpoints``, the C++ field)."""
        return self._fields["refpoints"]

    def to_dict(self) -> Dict[str, Any]:
        """Every field under the C++ result's name, as plain Python values.

        Arrays become lists and records dicts, so that the dictionary can be
        written with ``json.dump``; ``"method"`` says which engine fitted.
        """
        out: Dict[str, Any] = {"method": self.method}
        out.update({k: _plain(v) for k, v in self._fields.items()})
        return out

    def _stocks(self, stock: Any) -> np.ndarray:
        return float_column("stock", [stock] if np.ndim(stock) == 0 else stock)


class OptimumFit(_Result):
    """A fit of the second engine: the curve at the global optimum of its likelihood.

    Made by :func:`sorvek.fit` (``method="optimum"``). The attributes are the
    fields of the C++ ``srk::optimum_result``, under the same names.

    Attributes
    ----------
    curve, error, status : str
        The curve's and the error structure's names; the status:
        ``"converged"``, ``"at_bound"`` (the optimum lies on a bound, e.g.
        b = 0), ``"not_identifiable"`` (the data cannot pin the curve down)
        or ``"failed"`` (no finite objective anywhere).
    weakly_identified : bool
        An optimum exists but the parameters are nearly confounded
        (|corr| > 0.99, or a standard error larger than its estimate).
    message : str
        Why the status is what it is; empty for a clean converged fit.
    ar1 : bool
        AR(1) errors: ``rho`` is the last parameter.
    parameters : list of Parameter
        ``a`` first, then the curve's others, then ``rho`` under AR(1):
        estimate, se, at_bound, fixed.
    covariance, correlation : numpy.ndarray
        p × p, in the order of ``parameters``: s²(JᵀJ)⁻¹ as R's
        ``vcov(nls)`` (under AR(1), the inverse observed information), and
        the correlation made from it; NaN in the rows of held parameters.
    n, k : int
        Fitted rows; estimated parameters with σ counted (p + 1, held ones
        not counted, ρ counted).
    rss, sigma_ml, sigma : float
        Sum of squared residuals on the error's scale; √(ss/n) and
        √(ss/(n − p)), ss = rss, or under AR(1) the innovations' sum of
        squares (σ is then the innovations' sd).
    loglik, aic, aicc, bic : float
        Log-likelihood of the observed recruitments (for lognormal error it
        includes −Σ ln R, so that the two error structures compare) and the
        information criteria; ``aicc`` is +inf when n ≤ k + 1.
    used : numpy.ndarray of int
        Positions of the fitted rows in the arrays given to ``fit``.
    fitted, residuals : numpy.ndarray
        Per fitted row: f(S) and the residual on the error's scale
        (ln R − ln f(S), or R − f(S)).
    innovations : numpy.ndarray
        Under AR(1) errors, per fitted row: the innovations scaled to
        variance σ² (empty otherwise).
    resid_lag1, durbin_watson : float
        Lag-1 autocorrelation of the residuals (as R's ``acf``) and the
        Durbin-Watson statistic, in year order.
    refpoints : ReferencePoints
        Smsy, Umsy, Smax, Rmax, Seq, Sgen, and with ``spr0`` h and R0; also
        as ``reference_points``.
    evaluations : int
        Evaluations of the objective.
    """

    method = "optimum"

    def __init__(self, core: Any, inputs: FitInputs) -> None:
        fields = core.as_dict()
        fields["parameters"] = [Parameter(**p) for p in fields["parameters"]]
        fields["refpoints"] = ReferencePoints(fields["refpoints"])
        super().__init__(fields)
        object.__setattr__(self, "_core", core)
        object.__setattr__(self, "_inputs", inputs)

    def __reduce__(self) -> Any:
        # Pickled as its inputs: unpickling fits them again, which gives the
        # same bits (the library's fits are deterministic).
        return (_refit, (self._inputs,))

    @property
    def estimates(self) -> Dict[str, float]:
        """The estimates by parameter name: ``{"a": ..., "b": ...}``."""
        return {p.name: p.estimate for p in self._fields["parameters"]}

    @property
    def standard_errors(self) -> Dict[str, float]:
        """The standard errors by parameter name."""
        return {p.name: p.se for p in self._fields["parameters"]}

    def estimate(self, name: str) -> float:
        """The estimate of parameter `name`; NaN if the curve has none."""
        return self.estimates.get(name, math.nan)

    def predict(self, stock: Any, interval: Optional[str] = None,
                level: float = 0.95, bootstrap: Any = None) -> Any:
        """The fitted curve at `stock`, with a confidence or prediction interval.

        Parameters
        ----------
        stock : float or array-like
            Stocks to evaluate the curve at.
        interval : {None, "confidence", "prediction"}
            None: return f(S) only. ``"confidence"``: the library's pointwise
            band of the curve (for lognormal error, of its median;
            ``curve_band``, the band of the sorvek-fit tool's plot and the R
            package's): the delta method on the log scale,
            ln f ± z·√(gᵀVg), z the normal quantile, for either error; with
            `bootstrap`, the percentile interval of the replicates' curves at
            each stock. ``"prediction"``: the interval of a new recruitment,
            the residual variance σ² (unbiased) added to the delta method's
            on the error's scale, with Student's t on n − p degrees of
            freedom.
        level : float
            Coverage of the interval, 0.95 by default.
        bootstrap : Bootstrap, optional
            A bootstrap of this fit (:func:`sorvek.bootstrap`), for the
            percentile band (``interval="confidence"`` only).

        Returns
        -------
        float, numpy.ndarray or pandas.DataFrame
            Without `interval`, f(S) (a float for a single stock). With it,
            a DataFrame with columns ``stock``, ``fit`` (f(S)), ``se`` (its
            standard error by the delta method on the error's scale: of
            ln f(S) for lognormal error, of f(S) for normal error),
            ``lower``, ``upper`` and ``method`` (``"delta"``,
            ``"percentile"`` or, for prediction, ``"t"``).

        Notes
        -----
        The gradient of f for ``se`` comes from the library's curve:
        ∂f/∂a = f/a exactly (every curve is a·g(S)), the others by central
        differences (forward differences from a parameter on its bound). A
        fit whose optimum is not attained (not identifiable, failed) gives
        NaN bounds.
        """
        s = self._stocks(stock)
        if interval is None:
            values, _ = _core.predict_optimum(self._core, s, False)
            return float(values[0]) if np.ndim(stock) == 0 else values
        if interval not in _INTERVALS:
            raise InputError(f"interval = {interval!r}: choose None, 'confidence' or "
                             "'prediction'", kind="bad_setting")
        if bootstrap is not None and interval != "confidence":
            raise InputError("bootstrap: the bootstrap gives the confidence band of the "
                             "curve only (interval='confidence')", kind="bad_setting")
        t = _level_quantile(level, self._fields["n"] - self._estimated())
        values, grad = _core.predict_optimum(self._core, s, True)
        lognormal = self._fields["error"] == "lognormal"
        # The curve's estimated parameters: rho does not move the curve, and
        # a held parameter has no variance.
        moving = np.array([not q.fixed and q.name != "rho"
                           for q in self._fields["parameters"]], dtype=bool)
        cov = self._fields["covariance"][np.ix_(moving, moving)]
        with np.errstate(divide="ignore", invalid="ignore"):
            g = (grad / values[:, None] if lognormal else grad)[:, moving]
            var = np.einsum("ij,jk,ik->i", g, cov, g)
            if interval == "prediction":
                var = var + self._fields["sigma"] ** 2
            se = np.sqrt(var)
            centre = np.log(values) if lognormal else values
            lower, upper = centre - t * se, centre + t * se
            if lognormal:
                lower, upper = np.exp(lower), np.exp(upper)
        method = "t"
        if interval == "confidence":
            band = _core.curve_band(self._core, s, float(level),
                                    self._own_bootstrap(bootstrap, "predict"))
            lower, upper, method = band["lower"], band["upper"], band["method"]
        return pd.DataFrame({"stock": s, "fit": values, "se": se,
                             "lower": lower, "upper": upper, "method": method})

    def _own_bootstrap(self, bootstrap: Any, where: str) -> Any:
        """The library's result of `bootstrap`, checked to be of this fit."""
        if bootstrap is None:
            return None
        from ._intervals import Bootstrap
        if not isinstance(bootstrap, Bootstrap):
            raise InputError(f"{where}: bootstrap must come from sorvek.bootstrap, not "
                             f"{type(bootstrap).__name__}", kind="bad_setting")
        other = bootstrap.fit
        if other is not self and (
                other.curve != self.curve or other.error != self.error or
                not np.array_equal([q.estimate for q in other.parameters],
                                   [q.estimate for q in self.parameters], equal_nan=True)):
            raise InputError(f"{where}: the bootstrap is of another fit", kind="bad_setting")
        return bootstrap._core

    def confint(self, level: float = 0.95, method: str = "profile",
                bootstrap: Any = None, kind: str = "percentile") -> pd.DataFrame:
        """Confidence intervals of the estimated parameters.

        Parameters
        ----------
        level : float
            Coverage, 0.95 by default.
        method : {"profile", "bootstrap", "wald"}
            ``"profile"``: profile likelihood, the values v where twice the
            drop in log-likelihood with the parameter held at v (the others,
            ρ and σ included, re-optimised) stays below the χ²₁ quantile
            (Venzon & Moolgavkar 1988). ``"bootstrap"``: the percentile or
            BCa interval (`kind`) of `bootstrap`, or of
            ``sorvek.bootstrap(self, level=level)`` (1000 residual
            replicates, the default seed) when none is given. ``"wald"``:
            estimate ± t·se, t the Student quantile with n − p degrees of
            freedom (the standard errors of ``summary(nls)``).
        bootstrap : Bootstrap, optional
            A bootstrap of this fit, run at `level`.
        kind : {"percentile", "bca"}
            The bootstrap interval.

        Returns
        -------
        pandas.DataFrame
            Indexed by parameter name (``quantity``): ``estimate``, ``se``,
            ``lower``, ``upper``, ``lower_bounded``, ``upper_bounded``,
            ``method`` (``"profile"``, ``"percentile"``, ``"bca"``,
            ``"wald"``), ``level`` and ``message``. An end the data do not
            bound (the profile stays below the quantile up to the
            parameter's admissible limit, e.g. b = 0) is NaN with its
            ``*_bounded`` flag False; the message says so.

        Raises
        ------
        InputError
            For a level outside (0, 1), an unknown method, or (profile and
            bootstrap) a fit whose optimum is not attained.
        """
        methods = ("profile", "bootstrap", "wald")
        if method not in methods:
            raise InputError(f"method = {method!r}: the interval methods are "
                             f"{', '.join(map(repr, methods))}", kind="bad_setting")
        level = float(_check_level(level))
        names = [q.name for q in self._fields["parameters"] if not q.fixed]
        if method == "profile":
            from ._intervals import profile_table
            return profile_table(self, names, level)
        if method == "bootstrap":
            return self._bootstrap_table(bootstrap, level, kind, "confint").loc[names]
        params = [q for q in self._fields["parameters"] if not q.fixed]
        t = _level_quantile(level, self._fields["n"] - self._estimated())
        est = np.array([q.estimate for q in params])
        se = np.array([q.se for q in params])
        lower, upper = est - t * se, est + t * se
        return pd.DataFrame({"estimate": est, "se": se, "lower": lower, "upper": upper,
                             "lower_bounded": np.isfinite(lower),
                             "upper_bounded": np.isfinite(upper), "method": "wald",
                             "level": level, "message": ""},
                            index=pd.Index(names, name="quantity"))

    def refpoint_intervals(self, method: Optional[str] = "profile", level: float = 0.95,
                           bootstrap: Any = None, kind: str = "percentile") -> pd.DataFrame:
        """The reference points with their intervals.

        Parameters
        ----------
        method : {"profile", "bootstrap", None}
            ``"profile"``: the profile-likelihood intervals of Smsy, Umsy
            and Sgen (the others have none: NaN); the points are profiled
            over the curves that have the point at v. ``"bootstrap"``: the
            percentile or BCa interval (`kind`) of every point, from
            `bootstrap` or ``sorvek.bootstrap(self, level=level)``. None: no
            intervals.
        level, bootstrap, kind
            As for :meth:`confint`.

        Returns
        -------
        pandas.DataFrame
            One row per reference point the fit defines (``quantity``), with
            the columns of :meth:`confint`. The intervals are those of the
            points of the median curve; a fit made with ``bias_correct=True``
            and a fit whose optimum is not attained have none.
        """
        if method not in ("profile", "bootstrap", None):
            raise InputError(f"method = {method!r}: choose 'profile', 'bootstrap' or None",
                             kind="bad_setting")
        level = float(_check_level(level))
        points = {k: v for k, v in self._fields["refpoints"].items()
                  if k not in ("spr0", "bias_corrected") and not math.isnan(v)}
        table = pd.DataFrame({"estimate": list(points.values()), "se": math.nan,
                              "lower": math.nan, "upper": math.nan,
                              "lower_bounded": False, "upper_bounded": False,
                              "method": None, "level": level, "message": ""},
                             index=pd.Index(list(points), name="quantity"))
        attained = self._fields["status"] in ("converged", "at_bound")
        if method is None or not attained or self._fields["refpoints"]["bias_corrected"]:
            return table
        if method == "profile":
            held = any(q.fixed and q.name != "rho" for q in self._fields["parameters"])
            names = [] if held else [p for p in ("smsy", "umsy", "sgen") if p in points]
            if not names:
                return table
            from ._intervals import profile_table
            found = profile_table(self, names, level)
        else:
            found = self._bootstrap_table(bootstrap, level, kind, "refpoint_intervals")
            found = found.loc[[p for p in points if p in found.index]]
        for name in found.index:
            for column in found.columns.drop("estimate"):
                table.at[name, column] = found.at[name, column]
        return table

    def _bootstrap_table(self, bootstrap: Any, level: float, kind: str,
                         where: str) -> pd.DataFrame:
        from ._intervals import bootstrap as run
        if bootstrap is None:
            bootstrap = run(self, level=level)
        self._own_bootstrap(bootstrap, where)
        if bootstrap.level != level:
            raise InputError(f"{where}: the bootstrap was summarised at level "
                             f"{bootstrap.level:g}, not {level:g}; run sorvek.bootstrap(fit, "
                             f"level={level:g})", kind="bad_setting")
        return bootstrap.confint(kind)

    def _estimated(self) -> int:
        """Estimated parameters, σ aside (p = k − 1)."""
        return int(self._fields["k"]) - 1

    def __repr__(self) -> str:
        f = self._fields
        label = {c[0]: c[1] for c in _core.curves()}.get(f["curve"], f["curve"])
        errors = f"{f['error']} error" + (", AR(1)" if f["ar1"] else "")
        head = (f"<sorvek.OptimumFit {label}, {errors}, n = {f['n']}: {f['status']}"
                + (", weakly identified" if f["weakly_identified"] else "") + ">")
        lines = [head]
        for q in f["parameters"]:
            bound = "  (held)" if q.fixed else "  (at bound)" if q.at_bound else ""
            lines.append(f"  {q.name:<6} {_number(q.estimate):>12}  se {_number(q.se):>10}{bound}")
        lines.append(f"  sigma {_number(f['sigma'])}, loglik {_number(f['loglik'])}, "
                     f"AICc {_number(f['aicc'])}, evaluations {f['evaluations']}")
        points = ", ".join(f"{k} {_number(v)}" for k, v in f["refpoints"].items()
                           if isinstance(v, float) and not math.isnan(v) and k != "spr0")
        if points:
            lines.append(f"  {points}")
        if f["message"]:
            lines.append(f"  {f['message']}")
        return "\n".join(lines)


def _refit(inputs: FitInputs) -> OptimumFit:
    core, refused = _core.fit_optimum(inputs.curve, inputs.stock, inputs.recruits, inputs.use,
                                      inputs.years, inputs.error, inputs.spr0,
                                      inputs.bias_correct, inputs.ar1, inputs.breakpoint,
                                      list(inputs.fixed))
    if refused is not None:  # pragma: no cover - these inputs were fitted once
        raise InputError(refused["message"], kind=refused["kind"])
    return OptimumFit(core, inputs)


class ExactFit(_Result):
    """A fit of the exact path, as a host of the 32-bit DLL sees it.

    Made by :func:`sorvek.fit` with ``method="exact"``. The attributes are
    the fields of the C++ ``srk::fit_result``, under the same names.

    The observations go in as the single-precision values the DLL's real
    block holds (each narrowed to float32), and the seven results that block
    returns (``a0``, ``b0``, ``rlin``, ``afit``, ``bfit``, ``rfit``,
    ``rcur``) come back narrowed to float32 as the block holds them. The
    other fields, which the block does not carry, are doubles; the reference
    points are those of the (afit, bfit) that the block returns.

    Attributes
    ----------
    curve : str
    nobs, npts : int
        Observations supplied; selected and fitted.
    a0, b0, rlin, rcur : float
        Start values from the linearised regression, its correlation and
        that of R with the start curve.
    afit, bfit, rfit : float
        The least-squares fit and the correlation of R with the fitted curve.
    ssq_start, ssq_fit : float
        Sums of squared residuals at the start and at the fit.
    evaluations, iterations : int
    damping : float
        The Marquardt damping factor when the minimiser stopped.
    stop : str
        Why it stopped: ``"negligible_solve"``, ``"negligible_step"``,
        ``"damping_limit"`` or ``"call_limit"``.
    used : numpy.ndarray of int
    yhat, resid : numpy.ndarray
        Per fitted row: the fitted curve and R − fitted.
    refpoints : ExactReferencePoints
        rmax, s_rmax, s_half_rmax, smsy, umsy; also as ``reference_points``.
    status, message : str
        As the sorvek-fit tool judges the fit against the least-squares
        optimum of the values it fitted: ``"converged"`` (or ``"at_bound"``,
        the optimum's status) when its sum of squares is within 1e-9
        relative of the optimum's; ``"outside_bounds"`` when it is lower
        (the pair lies outside the curve's constraints); otherwise how the
        minimiser stopped, ``"not_at_optimum"``, ``"damping_limit"`` or
        ``"call_limit"``; ``"not_identifiable"`` when no finite pair or no
        optimum exists. The message says how far, e.g. "stopped (negligible
        step), 2.5 % above the least-squares optimum (...)".
    ssq_optimum, ssq_excess : float
        The optimum's sum of squares and the relative excess
        (ssq_fit − ssq_optimum)/ssq_optimum (NaN without an optimum).
    optimum_status : str or None
        The optimum's own status.
    """

    method = "exact"

    def __init__(self, fields: Dict[str, Any]) -> None:
        fields = dict(fields)
        fields["refpoints"] = ExactReferencePoints(fields["refpoints"])
        super().__init__(fields)

    def __reduce__(self) -> Any:
        fields = dict(self._fields)
        fields["refpoints"] = fields["refpoints"].to_dict()
        return (ExactFit, (fields,))

    @property
    def estimates(self) -> Dict[str, float]:
        """``{"a": afit, "b": bfit}``."""
        return {"a": self._fields["afit"], "b": self._fields["bfit"]}

    def estimate(self, name: str) -> float:
        """The estimate of `name` ("a" or "b"); NaN for any other name."""
        return self.estimates.get(name, math.nan)

    def predict(self, stock: Any, interval: Optional[str] = None) -> Any:
        """The fitted curve at `stock`, in the library's order of operations.

        The exact path has no covariance, so it gives no interval; fit with
        ``method="optimum"`` for one.
        """
        if interval is not None:
            raise InputError("the exact path has no covariance and gives no interval; "
                             "fit with method='optimum' for intervals", kind="bad_setting")
        values = _core.predict_exact(self._fields["curve"], self._fields["afit"],
                                     self._fields["bfit"], self._stocks(stock))
        return float(values[0]) if np.ndim(stock) == 0 else values

    def __repr__(self) -> str:
        f = self._fields
        return (f"<sorvek.ExactFit {f['curve']}, {f['npts']} of {f['nobs']} rows: "
                f"{f['status']}, stopped by {f['stop']}>\n"
                f"  a {_number(f['afit'])}, b {_number(f['bfit'])}, r {_number(f['rfit'])}, "
                f"sum of squares {_number(f['ssq_fit'])}, evaluations {f['evaluations']}\n"
                f"  start a0 {_number(f['a0'])}, b0 {_number(f['b0'])}"
                + (f"\n  {f['message']}" if f["message"] else ""))


# Shown as sorvek.X, where users meet them.
for _public in (Parameter, ReferencePoints, ExactReferencePoints, OptimumFit, ExactFit, FitInputs,):
    _public.__module__ = "sorvek"
