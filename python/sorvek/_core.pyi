# SPDX-License-Identifier: MIT
# Types of sorvek._core, the binding of the library's C++ interface
# (python/src/core.cpp). Internal: the package's modules call it.
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

max_exact_rows: int
default_bootstrap_seed: int

class OptimumResult:
    """A fit of the second engine (srk::optimum_result)."""
    def as_dict(self) -> Dict[str, Any]: ...

class BootstrapResult:
    """A bootstrap of a fit (srk::bootstrap_result)."""
    # {"curve", "error", "ar1", "resample", "seed", "replicates", "level",
    #  "counts": {status: int}, "summary": columns per quantity,
    #  "status": [str] per replicate, "values": replicates x quantities,
    #  "message"}.
    def as_dict(self) -> Dict[str, Any]: ...

# A refusal: {"message": str, "kind": str, "column": str, "row": int | None}.
Refusal = Dict[str, Any]

def curves() -> List[Tuple[str, str, str, List[str]]]: ...
def error_models() -> List[str]: ...
def exact_curves() -> List[str]: ...
def result_fields() -> List[str]: ...
def scalar_fields() -> List[str]: ...
def refpoint_fields() -> List[str]: ...
def fit_optimum(
    curve: str,
    stock: npt.NDArray[np.float64],
    recruits: npt.NDArray[np.float64],
    use: Optional[npt.NDArray[np.int32]],
    years: Optional[npt.NDArray[np.int32]],
    error: str,
    spr0: float,
    bias_correct: bool,
    ar1: bool,
    breakpoint: float,
    fixed: List[Tuple[str, float]],
) -> Tuple[Optional[OptimumResult], Optional[Refusal]]: ...
def predict_optimum(
    result: OptimumResult, stock: npt.NDArray[np.float64], gradient: bool
) -> Tuple[npt.NDArray[np.float64], Optional[npt.NDArray[np.float64]]]: ...
def fit_batch(
    stock: npt.NDArray[np.float64],
    recruits: npt.NDArray[np.float64],
    use: Optional[npt.NDArray[np.int32]],
    years: Optional[npt.NDArray[np.int32]],
    starts: npt.NDArray[np.int64],
    curves: List[str],
    error: str,
    spr0: float,
    bias_correct: bool,
    ar1: bool,
    threads: int,
) -> Dict[str, Any]: ...
# {"rows": columns of the comparison, best first, "fit" the position in
#  `fits`; "average": {point: (value, weights per row)}}.
def compare(fits: List[OptimumResult]) -> Dict[str, Any]: ...
def fit_exact(
    curve: str,
    stock: npt.NDArray[np.float32],
    recruits: npt.NDArray[np.float32],
    use: Optional[npt.NDArray[np.int32]],
) -> Tuple[Optional[Dict[str, Any]], Optional[Refusal]]: ...
def predict_exact(
    curve: str, a: float, b: float, stock: npt.NDArray[np.float64]
) -> npt.NDArray[np.float64]: ...
def simulate(
    curve: str,
    a: float,
    b: float,
    years: int,
    first_year: int,
    stock_min: float,
    stock_max: float,
    sigma: float,
    rho: float,
    seed: int,
) -> Dict[str, npt.NDArray[Any]]: ...
# ([{"name", "estimate", "lower", "upper", "lower_bounded", "upper_bounded",
#    "method", "level", "lower_monotone", "upper_monotone", "message",
#    "fits"}], None) or (None, refusal).
def profile(
    result: OptimumResult,
    stock: npt.NDArray[np.float64],
    recruits: npt.NDArray[np.float64],
    use: Optional[npt.NDArray[np.int32]],
    years: Optional[npt.NDArray[np.int32]],
    level: float,
    names: List[str],
) -> Tuple[Optional[List[Dict[str, Any]]], Optional[Refusal]]: ...
def bootstrap(
    result: OptimumResult,
    stock: npt.NDArray[np.float64],
    recruits: npt.NDArray[np.float64],
    use: Optional[npt.NDArray[np.int32]],
    years: Optional[npt.NDArray[np.int32]],
    replicates: int,
    method: str,
    seed: int,
    threads: int,
    level: float,
) -> Tuple[Optional[BootstrapResult], Optional[Refusal]]: ...
# {"fitted", "lower", "upper": arrays, "method": "delta" | "percentile", "level"}.
def curve_band(
    result: OptimumResult,
    stock: npt.NDArray[np.float64],
    level: float,
    boot: Optional[BootstrapResult] = ...,
) -> Dict[str, Any]: ...
def t_quantile(p: float, df: float) -> float: ...
