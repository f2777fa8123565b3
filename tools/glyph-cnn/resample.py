"""The classifier's input picture, computed exactly as the front end computes it (classifier.ts, glyphInput)."""
import numpy as np

SIDE = 20


def _coverage(length, scale, offset):
    """SIDE x length matrix: how much of each cell's side source pixel i covers."""
    m = np.zeros((SIDE, length))
    for i in range(length):
        start = offset + i * scale
        end = start + scale
        for cell in range(max(0, int(np.floor(start))), min(SIDE, int(np.ceil(end)))):
            share = min(end, cell + 1) - max(start, cell)
            if share > 0:
                m[cell, i] = share
    return m


def glyph_input(ink):
    """ink: 2-D bool array (True = ink). Cropped to its ink, the longer side scaled to 20 cells, centred; each
    cell holds the covered share of its area, capped at 1."""
    ink = np.asarray(ink, dtype=bool)
    if not ink.any():
        return np.zeros((SIDE, SIDE))
    rows = np.flatnonzero(ink.any(axis=1))
    cols = np.flatnonzero(ink.any(axis=0))
    ink = ink[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1]
    h, w = ink.shape
    scale = SIDE / max(w, h)
    ax = _coverage(w, scale, (SIDE - w * scale) / 2)
    ay = _coverage(h, scale, (SIDE - h * scale) / 2)
    return np.minimum(1.0, ay @ ink.astype(np.float64) @ ax.T)
