#!/usr/bin/env python3
"""Turns scripts/bench-peers' results.tsv into the Markdown ratio table with the
targets, or splices such a report into docs/performance.md.

    report.py results.tsv --date D --machine M --cpu N --command C > report.md
    report.py --splice report.md docs/performance.md
"""
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import benchreport  # noqa: E402
from benchreport import median  # noqa: E402

BEGIN = "<!-- bench-peers:begin -->"
END = "<!-- bench-peers:end -->"

# module, our case, the peer cases whose summed cost is the reference
MODULES = [
    ("Distortion", "ours-dist", ["calf-saturator"]),
    ("Frequency Shifter", "ours-shift", ["swh-bodeshifter"]),
    ("Chorus", "ours-chorus", ["calf-multichorus"]),
    ("Phaser", "ours-phaser", ["calf-phaser"]),
    ("Delay", "ours-delay", ["calf-vintagedelay"]),
    ("Reverb, Hall", "ours-reverb", ["dragonfly-hall"]),
    ("Reverb, Convolution", "ours-conv", ["lsp-impulse-reverb"]),
    ("EQ", "ours-eq", ["x42-fil4"]),
    ("Compressor, Single Band", "ours-comp", ["lsp-compressor"]),
    ("Compressor, Multiband", "ours-mb", ["lsp-mb-compressor"]),
    ("Utility", "ours-util", ["calf-stereotools", "calf-filter"]),
]

PEER_NAMES = {
    "calf-saturator": "Calf Saturator",
    "swh-bodeshifter": "swh bodeShifter (x2, mono)",
    "calf-multichorus": "Calf MultiChorus, 2 voices",
    "calf-phaser": "Calf Phaser",
    "calf-vintagedelay": "Calf VintageDelay",
    "dragonfly-hall": "Dragonfly Hall",
    "lsp-impulse-reverb": "LSP impulse_reverb_stereo, 3.5 s IR",
    "x42-fil4": "x42 fil4: low shelf, peak, high shelf",
    "lsp-compressor": "LSP compressor_stereo",
    "lsp-mb-compressor": "LSP mb_compressor_stereo, 3 bands",
    "calf-stereotools": "Calf StereoTools",
    "calf-filter": "Calf Filter",
}


def load(path):
    """One entry per (label, block): the median over the rounds."""
    runs = {}
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if len(f) < 9:
            continue
        vals = [float(x) for x in f[2:10]]
        if len(vals) < 8:
            vals.append(0.0)
        runs.setdefault((f[0], int(f[1])), []).append(vals)
    rows = {}
    for key, rs in runs.items():
        rows[key] = {
            "ns": median([r[0] for r in rs]),
            "min": min(r[1] for r in rs),
            "max": max(r[2] for r in rs),
            "out_db": median([r[3] for r in rs]),
            "diff_db": median([r[4] for r in rs]),
            "worst": max(r[5] for r in rs),
            "median_block": median([r[6] for r in rs]),
            "p999": max(r[7] for r in rs),
        }
    return rows


def fmt(x, digits=1):
    return "n/a" if x is None else f"{x:.{digits}f}"


def verdict(ratio, limit):
    if ratio is None:
        return "not measured"
    return "met" if ratio <= limit else "**missed**"


def report(args):
    rows = load(args.results)

    def ns(label, block):
        r = rows.get((label, block))
        return None if r is None else r["ns"]

    def total(labels, block):
        vals = [ns(l, block) for l in labels]
        return None if any(v is None for v in vals) else sum(vals)

    def ratio(a, b):
        return None if a is None or b is None or b == 0 else a / b

    out = []
    out.append(BEGIN)
    out.append("")
    out.append(f"Measured {args.date} on {args.machine}, pinned to core {args.cpu}, with `{args.command}`.")
    out.append("Figures are CPU nanoseconds per stereo frame at 48 kHz (the median over the rounds of each "
               "round's median repeat); ratios are ours / peer, so below 1 means we cost less.")
    out.append("")
    out.append("| Module | Peer | ours, 512 | peer, 512 | ratio, 512 | ours, 32 | peer, 32 | ratio, 32 | target ≤ 1 |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---|")
    misses = []
    for name, ours, peers in MODULES:
        o512, p512 = ns(ours, 512), total(peers, 512)
        o32, p32 = ns(ours, 32), total(peers, 32)
        r512, r32 = ratio(o512, p512), ratio(o32, p32)
        worst = max([r for r in (r512, r32) if r is not None], default=None)
        v = verdict(worst, 1.0)
        if "missed" in v:
            misses.append(name)
        peer_text = " + ".join(PEER_NAMES.get(p, p) for p in peers)
        out.append(f"| {name} | {peer_text} | {fmt(o512)} | {fmt(p512)} | {fmt(r512, 2)} | "
                   f"{fmt(o32)} | {fmt(p32)} | {fmt(r32, 2)} | {v} |")
    out.append("")

    all_peers = []
    for _, _, peers in MODULES:
        all_peers += peers
    out.append("| Whole rack | ours, 512 | reference set, 512 | ratio, 512 | ours, 32 | reference set, 32 | "
               "ratio, 32 | target (512 / 32) |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---|")
    # Per block size: the rack with the convolution and the multiband
    # compressor may take half the reference set at 32-sample blocks.
    for label, text, limit512, limit32 in (("ours-rack", "every module on: Hall, Single Band", 0.3, 0.3),
                                           ("ours-rack-heavy", "every module on: Convolution, Multiband", 0.3, 0.5)):
        o512, o32 = ns(label, 512), ns(label, 32)
        s512, s32 = total(all_peers, 512), total(all_peers, 32)
        r512, r32 = ratio(o512, s512), ratio(o32, s32)
        v512, v32 = verdict(r512, limit512), verdict(r32, limit32)
        v = "met" if "missed" not in v512 + v32 else "**missed**"
        if "missed" in v:
            misses.append("rack (" + text + ")")
        out.append(f"| {text} | {fmt(o512)} | {fmt(s512)} | {fmt(r512, 2)} | {fmt(o32)} | {fmt(s32)} | "
                   f"{fmt(r32, 2)} | ≤ {limit512} / ≤ {limit32}: {v} |")
    out.append("")
    out.append("The reference set is the sum of every peer above (both reverbs, both compressors, "
               "StereoTools and Filter).")
    out.append("")

    soak = rows.get(("ours-rack-soak", 512))
    checks = [
        ("Rack at 32-sample blocks against 512, per frame (Hall, Single Band)",
         ns("ours-rack", 32), ns("ours-rack", 512), 1.3),
        ("Rack at 32-sample blocks against 512, per frame (Convolution, Multiband)",
         ns("ours-rack-heavy", 32), ns("ours-rack-heavy", 512), 1.3),
        ("Idle rack (every module off, output -6 dB) against eg-amp (x2, mono)",
         ns("ours-idle", 512), ns("eg-amp", 512), 1.5),
        ("Motion LFO on (32-sample slices) against Motion off, 512 blocks (Hall, Single Band)",
         ns("ours-rack-hall-motion", 512), ns("ours-rack", 512), 1.3),
        ("Motion LFO on (32-sample slices) against Motion off, 512 blocks (Convolution, Multiband)",
         ns("ours-rack-motion", 512), ns("ours-rack-heavy", 512), 1.3),
    ]
    # The worst blocks are judged against Dragonfly Hall's in the same run on
    # the same core (steady work per block): what the machine itself adds
    # cancels out.
    peer_soak = rows.get(("dragonfly-hall-soak", 512))
    for what, key in (("one block in a thousand", "p999"), ("worst block", "worst")):
        ours_spread = ratio(soak[key], soak["median_block"]) if soak else None
        peer_spread = ratio(peer_soak[key], peer_soak["median_block"]) if peer_soak else None
        checks.append(("Rack's %s over its median, against Dragonfly Hall's, %s of audio with an IR load half-way"
                       % (what, fmt(args.soak_minutes, 1) + " min"), ours_spread, peer_spread, 1.5))
    out.append("| Check | ours | against | ratio | target |")
    out.append("|---|---:|---:|---:|---|")
    for text, a, b, limit in checks:
        r = ratio(a, b)
        v = verdict(r, limit)
        if "missed" in v:
            misses.append(text)
        digits = 2 if "Dragonfly" in text else 1
        out.append(f"| {text} | {fmt(a, digits)} | {fmt(b, digits)} | {fmt(r, 2)} | ≤ {limit} ({v}) |")
    out.append("")
    if soak:
        text = (f"Worst-block run: our rack's median block took {fmt(soak['median_block'] / 1000, 1)} µs, "
                f"one block in a thousand took {fmt(soak['p999'] / 1000, 1)} µs or more "
                f"({fmt(ratio(soak['p999'], soak['median_block']), 2)}× the median), the worst "
                f"{fmt(soak['worst'] / 1000, 1)} µs.")
        if peer_soak:
            text += (f" The same run of Dragonfly Hall (steady work per block) on the same core, as a measure of what the "
                     f"machine itself adds: median {fmt(peer_soak['median_block'] / 1000, 1)} µs, one in a thousand "
                     f"{fmt(ratio(peer_soak['p999'], peer_soak['median_block']), 2)}×, worst "
                     f"{fmt(ratio(peer_soak['worst'], peer_soak['median_block']), 2)}× its median.")
        out.append(text)
        out.append("")
    out.append(f"Floors: the host's own copy costs {fmt(ns('copy', 512), 2)} ns per frame at 512 "
               f"({fmt(ns('copy', 32), 2)} at 32); eg-amp {fmt(ns('eg-amp', 512), 2)} "
               f"({fmt(ns('eg-amp', 32), 2)}).")
    out.append("")
    benchreport.finish(out, misses, "target", END)


def add_arguments(p):
    p.add_argument("--cpu", default="")
    p.add_argument("--command", default="scripts/bench-peers")
    p.add_argument("--soak-minutes", type=float, default=None)


if __name__ == "__main__":
    benchreport.main("report.py", BEGIN, END, report, add_arguments)
