"""What the report scripts of scripts/bench-peers and scripts/bench-lifecycle
share: the median over the rounds, splicing a report into its marked section
of docs/performance.md, and the command line around each script's own report.
"""
import argparse
import sys


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else 0.5 * (v[n // 2 - 1] + v[n // 2])


def finish(out, misses, noun, end):
    """Closes the report in `out` with what was missed, or that nothing was, and prints it."""
    if misses:
        out.append(f"{noun.capitalize()}s missed in this run: " + "; ".join(misses) + ".")
    else:
        out.append(f"Every {noun} was met in this run.")
    out.append("")
    out.append(end)
    print("\n".join(out))


def splice(report_path, doc_path, begin, end, program):
    new = open(report_path).read().strip("\n")
    doc = open(doc_path).read()
    if begin not in doc or end not in doc:
        sys.exit(f"{program}: {doc_path} has no {begin} ... {end} section")
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    open(doc_path, "w").write(head + new + tail)


def main(program, begin, end, report, add_arguments):
    """results.tsv and the run's description to `report`, or --splice; the
    script's own options come from `add_arguments`."""
    p = argparse.ArgumentParser()
    p.add_argument("results", nargs="?")
    p.add_argument("--date", default="")
    p.add_argument("--machine", default="")
    add_arguments(p)
    p.add_argument("--splice", nargs=2, metavar=("REPORT", "DOC"))
    args = p.parse_args()
    if args.splice:
        splice(*args.splice, begin, end, program)
    elif args.results:
        report(args)
    else:
        p.error("give results.tsv or --splice")
