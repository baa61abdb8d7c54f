#!/usr/bin/env bash
# Note export in every format (txt, md, srt, vtt, docx, pdf, json) of a note with
# a generated 2-hour transcript (a segment every 4 s, two speakers, word times),
# through the program's Exporter. Each format is printed with its time and its
# ratio to the floor measured in the same run, the file's own bytes written and
# flushed to the disk: the median over alternating pairs beside the best case.
# The DOCX is also compared with
# python3's zipfile writing the same parts into a stored (uncompressed) archive
# and flushing it, which is the container work without making the XML.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
runs="${QUORILO_BENCH_RUNS:-3}"
hours="${QUORILO_BENCH_EXPORT_HOURS:-2}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_export" "$hours" "$runs" "$work" | tee "$work/out.txt"

# The DOCX line: "export docx <best> s (median <median> s) ..."
docx_best=$(awk '$1 == "export" && $2 == "docx" {print $3}' "$work/out.txt")
docx_median=$(awk '$1 == "export" && $2 == "docx" {print $6}' "$work/out.txt")
python3 - "$work/export.docx" "$work/zipfile.docx" "$runs" "$docx_best" "$docx_median" <<'PY'
import os, statistics, sys, time, zipfile
src, dst, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
ours_best, ours_median = float(sys.argv[4]), float(sys.argv[5])
with zipfile.ZipFile(src) as z:
    bad = z.testzip()
    if bad:
        sys.exit(f"export docx: damaged entry {bad}")
    parts = [(i.filename, z.read(i)) for i in z.infolist()]
times = []
for _ in range(runs):
    t0 = time.perf_counter()
    with open(dst, "wb") as f:
        with zipfile.ZipFile(f, "w", zipfile.ZIP_STORED) as out:
            for name, data in parts:
                out.writestr(name, data)
        f.flush()
        os.fsync(f.fileno())
    times.append(time.perf_counter() - t0)
    os.remove(dst)
median, best = statistics.median(times), min(times)
print(f"export docx: {len(parts)} parts, python3 zipfile writing them stored {best:.4f} s (median {median:.4f} s), "
      f"ratio (Exporter/zipfile) median {ours_median / median:.1f}, best case {ours_best / best:.1f}")
PY
if command -v pdfinfo >/dev/null; then
  pages=$(pdfinfo "$work/export.pdf" | awk '/^Pages:/ {print $2}')
  echo "export pdf: $pages pages"
fi
