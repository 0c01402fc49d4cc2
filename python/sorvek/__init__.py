# SPDX-License-Identifier: MIT
"""sorvek: stock-recruitment curves fitted at the global optimum.

A Python interface to the sorvek C++ library:

- :func:`fit` fits one curve (Beverton-Holt, Ricker, Shepherd, the hockey
  stick, Cushing, Saila-Lorda, the mean: the library's table,
  :func:`curves`) with lognormal or normal error, optionally AR(1) in year
  order, with parameters held (``fixed``, ``breakpoint``), and gives
  estimates, standard errors, likelihood and information criteria,
  residual diagnostics, reference points and predictions with intervals.
- :func:`compare` ranks fits of the same rows by AICc with Akaike weights;
  :func:`average_refpoints` gives the model-averaged reference points.
  ``method="exact"`` gives the exact path's numbers, as a host of the 32-bit
  DLL sees them.
- ``result.confint()`` gives profile-likelihood (or bootstrap, or Wald)
  intervals, ``result.refpoint_intervals()`` those of Smsy, Umsy and Sgen;
  :func:`bootstrap` is the library's parallel bootstrap (residual,
  parametric or case resampling; percentile and BCa intervals), the same
  bits for a seed whatever the number of threads.
- :func:`fit_groups` fits every group of a pandas DataFrame × every curve on
  the library's own threads, with the GIL released.
- :func:`simulate` draws stock-recruitment tables from a known curve.
- :mod:`sorvek.dask` fits a Dask DataFrame, on one machine or a cluster.

Input the library refuses raises :class:`InputError`, a ``ValueError`` that
names the cell: ``recruits[3] = -1: a recruitment cannot be negative``.
"""
from ._compare import average_refpoints, compare
from ._curves import Curve, curves, error_models
from ._fit import fit
from ._groups import fit_groups
from ._input import InputError
from ._intervals import Bootstrap, bootstrap
from ._result import (ExactFit, ExactReferencePoints, FitInputs, OptimumFit, Parameter,
                      ReferencePoints)
from ._simulate import simulate

try:
    from importlib.metadata import PackageNotFoundError, version

    __version__ = version("sorvek")
except PackageNotFoundError:  # pragma: no cover - not installed
    __version__ = "unknown"

__all__ = [
    "Bootstrap", "Curve", "ExactFit", "ExactReferencePoints", "FitInputs", "InputError", "OptimumFit",
    "Parameter", "ReferencePoints", "average_refpoints", "bootstrap", "compare", "curves", "error_models",
    "fit", "fit_groups", "simulate",
]
