#!/usr/bin/python3
"""Learns the diarizer's voice projection from labelled windows of real voices.

voice_projection.py WINDOWS OUT.json [DIMS]: WINDOWS holds the diarizer's long-window
statistics of conversations of the tuning voices (bench_voiceprint_voices
--windows: "conversation speaker" and the window's centred statistics, one window
a line). Linear discriminant analysis with within-class normalisation: the
projection whitens what varies within one voice in one recording (what is said,
how loud, how tired) and keeps, in order, the DIMS directions along which voices
differ most from one another beyond that. Each class is one voice in one
conversation, and voices are compared with the other voices of their own
conversation, as the diarizer sees them (each recording centred on its average).

bench/voiceprint.sh --train rebuilds it from the packages in scripts/packages/bench.txt.
"""
import json
import sys

import numpy as np


def main():
    windows, out = sys.argv[1], sys.argv[2]
    dims = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    data = np.loadtxt(windows)
    conv, speaker, x = data[:, 0].astype(int), data[:, 1].astype(int), data[:, 2:]
    n, width = x.shape
    within = np.zeros((width, width))
    between = np.zeros((width, width))
    classes = 0
    for c in np.unique(conv):
        rows = conv == c
        centre = x[rows].mean(axis=0)
        for s in np.unique(speaker[rows]):
            mine = x[rows & (speaker == s)]
            if len(mine) < 2:
                continue
            mean = mine.mean(axis=0)
            d = mine - mean
            within += d.T @ d
            between += len(mine) * np.outer(mean - centre, mean - centre)
            classes += 1
    within /= n
    between /= n
    # A little ridge keeps directions that no window moves along from dominating.
    within += 1e-3 * np.trace(within) / width * np.eye(width)
    values, vectors = np.linalg.eigh(within)
    whiten = vectors @ np.diag(values**-0.5) @ vectors.T
    ratio, directions = np.linalg.eigh(whiten @ between @ whiten)
    order = np.argsort(ratio)[::-1][:dims]
    projection = directions[:, order].T @ whiten  # dims x width; within-class covariance I
    json.dump(
        {
            "kind": "quorilo voice projection",
            "version": 1,
            "inputs": width,
            "rows": projection.round(6).tolist(),
            "between_to_within": ratio[order].round(4).tolist(),
            "trained_on": {"windows": int(n), "classes": classes},
        },
        open(out, "w"),
        indent=1,
    )
    print("voice projection: %d windows, %d voices in conversations, %d of %d directions, ratios %s"
          % (n, classes, dims, width, " ".join("%.2f" % r for r in ratio[order])))


if __name__ == "__main__":
    main()
