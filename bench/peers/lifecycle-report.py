#!/usr/bin/env python3
"""Turns scripts/bench-lifecycle's results.tsv into the Markdown table of what
an instance costs around the audio, ours beside each peer with the goals, or
splices such a report into docs/performance.md.

    lifecycle-report.py results.tsv --date D --machine M --instances N --command C > report.md
    lifecycle-report.py --splice report.md docs/performance.md
"""
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import benchreport  # noqa: E402
from benchreport import median  # noqa: E402

BEGIN = "<!-- bench-lifecycle:begin -->"
END = "<!-- bench-lifecycle:end -->"

OURS = "ours"
PEERS = [
    ("lsp-impulse-reverb", "LSP impulse_reverb"),
    ("dragonfly-hall", "Dragonfly Hall"),
    ("calf-reverb", "Calf Reverb"),
    ("a-comp", "a-comp"),
]
# The run with the response loaded, by the label of the plug-in it stands for.
RESPONSE = {"ours": "ours-response", "lsp-impulse-reverb": "lsp-impulse-reverb-response"}
LINK_THREAD = "Orlune link"

# Figures of which the worst round counts; the rest take the median.
WORST = {"create_worst_ms", "destroy_worst_ms"}


def load(path):
    """figures[label][figure] over the rounds, and threads[label][window][thread] (median wake-ups/s)."""
    runs, thread_runs, rounds = {}, {}, {}
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if len(f) == 3:
            runs.setdefault(f[0], {}).setdefault(f[1], []).append(float(f[2]))
            if f[1] in ("instances", "mem_response_per_instance_mib"):
                rounds[f[0]] = rounds.get(f[0], 0) + 1
        elif len(f) == 4 and f[1] in ("thread1", "threadN"):
            thread_runs.setdefault(f[0], {}).setdefault(f[1], {}).setdefault(f[3], []).append(float(f[2]))
    figures = {}
    for label, fs in runs.items():
        figures[label] = {k: (max(v) if k in WORST else median(v)) for k, v in fs.items()}
    threads = {}
    for label, windows in thread_runs.items():
        n = rounds.get(label, 1)
        for window, ts in windows.items():
            # A thread that did not wake in a round counts 0 for it.
            threads.setdefault(label, {})[window] = {
                t: median(v + [0.0] * max(0, n - len(v))) for t, v in ts.items()}
    return figures, threads


def fmt(x, digits=1):
    if x is None:
        return "n/a"
    if abs(x) < 0.5 * 10 ** -digits:
        return "0"
    return f"{x:.{digits}f}"


def verdict(ok):
    if ok is None:
        return "not measured"
    return "met" if ok else "**missed**"


def report(args):
    figures, threads = load(args.results)

    def fig(label, name):
        return figures.get(label, {}).get(name)

    def link_wakeups(label, window):
        return sum(v for t, v in threads.get(label, {}).get(window, {}).items() if LINK_THREAD in t)

    labels = [OURS] + [p for p, _ in PEERS]
    rows = []  # (what, cells per label, best-peer value, ours value, target text, ok)

    def best_of(values):
        vals = [v for v in values if v is not None]
        return min(vals) if vals else None

    def simple_row(what, name, digits, target, ok_of, only=None):
        cells, values = [], {}
        for label in labels:
            if only is not None and label not in only:
                cells.append("—")
                continue
            v = fig(only[label] if only else label, name)
            values[label] = v
            cells.append(fmt(v, digits))
        ours = values.get(OURS)
        best = best_of([values.get(p) for p, _ in PEERS])
        rows.append((what, cells, best, ours, target, verdict(None if ours is None else ok_of(ours, best)), digits))

    n = args.instances
    # 1 idle instance: nothing but the link's heartbeat may wake.
    cells, best_vals = [], []
    for label in labels:
        v = fig(label, "wake1_per_s")
        text = fmt(v)
        if label == OURS and v is not None and link_wakeups(label, "thread1") > 0:
            text += f" (link {fmt(link_wakeups(label, 'thread1'))})"
        cells.append(text)
        if label != OURS:
            best_vals.append(v)
    ours1 = fig(OURS, "wake1_per_s")
    # Below one a second: a loop that polls once a second is still polling.
    ok1 = None if ours1 is None else ours1 - link_wakeups(OURS, "thread1") < 0.5
    rows.append(("Wake-ups per second, 1 idle instance (no audio)", cells, best_of(best_vals), ours1,
                 "the link's heartbeat only", verdict(ok1), 1))
    simple_row(f"Wake-ups per second, {n} idle instances", "wakeN_per_s", 1, "≤ 50", lambda o, b: o <= 50)
    simple_row(f"CPU, {n} idle instances, % of a core", "cpuN_pct", 2, "< 1 %", lambda o, b: o < 1.0)

    cells, best_vals = [], []
    for label in labels:
        per = fig(label, "threads_per_instance")
        proc = fig(label, "threads_per_process")
        cells.append("n/a" if per is None else f"{fmt(per, 1)} (+{fmt(proc, 0)} per process)")
        if label != OURS:
            best_vals.append(per)
    per_ours = fig(OURS, "threads_per_instance")
    rows.append(("Threads added per instance", cells, best_of(best_vals), per_ours, "0 per instance",
                 verdict(None if per_ours is None else per_ours < 0.5), 1))

    simple_row("Memory per added instance, new instance, MiB", "mem_per_instance_mib", 2, "≤ 3",
               lambda o, b: o <= 3.0)
    simple_row("Memory per added instance, with the 3.5 s response, MiB", "mem_response_per_instance_mib", 2,
               "≤ LSP's", lambda o, b: b is not None and o <= b, only=RESPONSE)
    simple_row("Create + activate + first block, median, ms (another instance alive)", "create_median_ms", 2,
               "≤ 3", lambda o, b: o <= 3.0)

    cells, best_vals = [], []
    for label in labels:
        m, w = fig(label, "destroy_median_ms"), fig(label, "destroy_worst_ms")
        cells.append("n/a" if m is None else f"{fmt(m, 2)} / {fmt(w, 2)}")
        if label != OURS:
            best_vals.append(m)
    d_ours = fig(OURS, "destroy_median_ms")
    rows.append(("Destroy, median / worst, ms", cells, best_of(best_vals), d_ours, "≤ 1 (median)",
                 verdict(None if d_ours is None else d_ours <= 1.0), 2))

    cells, best_vals = [], []
    for label in labels:
        v = fig(label, "save_median_ms")
        if label in figures and v is None:
            cells.append("no state")
        else:
            cells.append(fmt(v, 3))
        if label != OURS:
            best_vals.append(v)
    s_ours = fig(OURS, "save_median_ms")
    rows.append(("State save on the host's thread, median, ms", cells, best_of(best_vals), s_ours, "≤ 0.05",
                 verdict(None if s_ours is None else s_ours <= 0.05), 3))

    # The Standalone has no peer here: the figure is there to be watched.
    cpu_sa, sw_sa = fig("standalone", "idle_cpu_pct"), fig("standalone", "idle_switches_per_s")
    if cpu_sa is not None:
        rows.append(("Standalone, idle, window shown: % of a core / context switches per second",
                     [f"{fmt(cpu_sa, 2)} / {fmt(sw_sa, 0)}"] + ["—"] * len(PEERS), None, cpu_sa,
                     "no goal", "measured", 2))

    out = [BEGIN, ""]
    out.append(f"Measured {args.date} on {args.machine} with `{args.command}`, every plug-in in a process of its "
               "own through `bench/peers/LifeBench.cpp`, our LV2 beside the peers in every round; the median over "
               "the rounds (the worst destroy: the worst of all). Lower is better everywhere; the ratio is ours over "
               "the best peer.")
    out.append("")
    out.append("| | ours | " + " | ".join(name for _, name in PEERS) + " | ours / best peer | target |")
    out.append("|---|" + "---:|" * (len(PEERS) + 2) + "---|")
    misses = []
    for what, cells, best, ours, target, v, digits in rows:
        if ours is None or best is None:
            ratio = "—"
        elif fmt(best, digits) == "0":
            # Against a peer that rounds to nothing a ratio says nothing.
            ratio = "—"
        else:
            ratio = f"{ours / best:.2f}"
        if "missed" in v:
            misses.append(what)
        out.append(f"| {what} | " + " | ".join(cells) + f" | {ratio} | {target}: {v} |")
    out.append("")

    for window, text in (("threadN", f"{n} idle instances"), ("thread1", "1 idle instance")):
        ts = threads.get(OURS, {}).get(window, {})
        woke = sorted(((v, t) for t, v in ts.items() if v > 0.0), key=lambda x: x[1])
        if woke:
            parts = [f"thread {t.split(' ', 1)[0].lstrip('0')} `{t.split(' ', 1)[1]}` {fmt(v)}" for v, t in woke]
            out.append(f"Our threads that woke, {text} (in the order they started, with the kernel function each "
                       f"sleeps in), wake-ups per second: " + "; ".join(parts) + ".")
            out.append("")
    tails = [(label, fig(label, "tail_db")) for label in RESPONSE.values()]
    if all(t is not None for _, t in tails):
        out.append("Each instance with the response rang a second after an impulse (" +
                   ", ".join(f"{l}: {fmt(t)} dB" for l, t in tails) + "), so the response was loaded.")
        out.append("")
    benchreport.finish(out, misses, "goal", END)


def add_arguments(p):
    p.add_argument("--instances", type=int, default=50)
    p.add_argument("--command", default="scripts/bench-lifecycle")


if __name__ == "__main__":
    benchreport.main("lifecycle-report.py", BEGIN, END, report, add_arguments)
