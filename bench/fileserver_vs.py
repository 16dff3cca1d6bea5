#!/usr/bin/env python3
"""Our update file server against vsftpd on loopback, back to back.

Run through bench/fileserver_vs.sh, which builds the harness and starts both
servers. Each figure is measured RUNS times per server (after one warm-up run
each), the two servers alternating run by run (ours first, then vsftpd first),
so that load from other work on the machine falls on both alike.

Figures:
  retr256  one client, RETR of a 256 MiB file with curl; rate of the data
           phase (first byte to last), server CPU, and server + client CPU.
  conc10   ten curl clients at once, RETR of a 32 MiB file each; aggregate
           rate from the first data byte of any client to the last byte of
           all (so the pause before each download is outside the window),
           server CPU.
  list1000 LIST of a folder with 1000 files in an open session (PASV, LIST,
           data, final reply); LISTs per second and server CPU per LIST.

Output: one line per run and the ratio table (ours / vsftpd): median and the
range of the per-run ratios.
"""
import ftplib
import os
import resource
import statistics
import subprocess
import sys
import time

MB = 1e6
CLK = os.sysconf("SC_CLK_TCK")
BIG, BIG_SIZE = "big256.bin", 256 * 1024 * 1024
MID, MID_SIZE = "mid32.bin", 32 * 1024 * 1024
LISTDIR, LIST_N, LISTS_PER_RUN = "list1000", 1000, 20


class Server:
    def __init__(self, name, pid, port, user, password):
        self.name, self.pid, self.port = name, pid, port
        self.user, self.password = user, password

    def url(self, name):
        return "ftp://127.0.0.1:%d/%s" % (self.port, name)

    def cpu(self):
        """CPU seconds of the server's process tree, reaped children included."""
        parents, ticks = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    text = f.read()
            except OSError:
                continue
            fields = text[text.rindex(")") + 2:].split()
            parents.setdefault(int(fields[1]), []).append(int(entry))
            ticks[int(entry)] = sum(int(x) for x in fields[11:15])
        total, todo = 0, [self.pid]
        while todo:
            pid = todo.pop()
            total += ticks.get(pid, 0)
            todo.extend(parents.get(pid, []))
        return total / CLK

    def descendants(self):
        """Child processes and threads: sessions are one or the other."""
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(self.pid)], capture_output=True, text=True)
        try:
            threads = len(os.listdir("/proc/%d/task" % self.pid))
        except OSError:
            threads = 0
        return len(out.stdout.split()) + threads

    def settle(self, baseline):
        """Wait (bounded) until the sessions of the last run have ended."""
        deadline = time.monotonic() + 5
        while self.descendants() > baseline and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.1)


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


WRITE_OUT = "%{response_code} %{size_download} %{time_starttransfer} %{time_total}\\n"


def curl_start(server, name):
    config = 'user = "%s:%s"\n' % (server.user, server.password)
    process = subprocess.Popen(
        ["curl", "-sS", "--disable-epsv", "--max-time", "300", "-K", "-", "-o", "/dev/null",
         "-w", WRITE_OUT, server.url(name)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    started = time.perf_counter()
    process.stdin.write(config.encode())
    process.stdin.close()
    process.stdin = None
    return process, started


def curl_finish(process, started):
    out, err = process.communicate(timeout=320)
    try:
        code, size, first, total = out.decode().split()
    except ValueError:
        raise RuntimeError("curl failed: %s" % err.decode().strip())
    if process.returncode != 0:
        raise RuntimeError("curl exit %d: %s" % (process.returncode, err.decode().strip()))
    return int(size), started + float(first), started + float(total)


def retr256(server, baseline):
    server.settle(baseline)
    s0, c0 = server.cpu(), child_cpu()
    size, first, last = curl_finish(*curl_start(server, BIG))
    server.settle(baseline)
    s1, c1 = server.cpu(), child_cpu()
    if size != BIG_SIZE:
        raise RuntimeError("short download: %d bytes" % size)
    return {"rate": size / (last - first) / MB, "cpu": s1 - s0, "cpu_all": (s1 - s0) + (c1 - c0)}


def conc10(server, baseline):
    server.settle(baseline)
    s0, c0 = server.cpu(), child_cpu()
    clients = [curl_start(server, MID) for _ in range(10)]
    results = [curl_finish(*client) for client in clients]
    server.settle(baseline)
    s1, c1 = server.cpu(), child_cpu()
    if any(size != MID_SIZE for size, _, _ in results):
        raise RuntimeError("short download among ten")
    window = max(last for _, _, last in results) - min(first for _, first, _ in results)
    return {"rate": 10 * MID_SIZE / window / MB, "cpu": s1 - s0, "cpu_all": (s1 - s0) + (c1 - c0)}


def list1000(server, baseline):
    server.settle(baseline)
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", server.port, timeout=30)
    ftp.login(server.user, server.password)
    ftp.cwd(LISTDIR)
    ftp.sendcmd("TYPE A")
    s0 = server.cpu()
    t0 = time.perf_counter()
    for _ in range(LISTS_PER_RUN):
        data = ftp.transfercmd("LIST")
        received = bytearray()
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
        data.close()
        ftp.voidresp()
        if received.count(b"\n") < LIST_N:
            raise RuntimeError("LIST gave %d lines" % received.count(b"\n"))
    t1 = time.perf_counter()
    s1 = server.cpu()
    ftp.quit()
    return {"rate": LISTS_PER_RUN / (t1 - t0), "cpu": (s1 - s0) / LISTS_PER_RUN * 1e3}


FIGURES = [
    ("retr256", retr256, [("rate", "RETR 256 MiB, data phase (MB/s)", True),
                          ("cpu", "  server CPU per RETR (s)", False),
                          ("cpu_all", "  server + client CPU (s)", False)]),
    ("conc10", conc10, [("rate", "10 clients x 32 MiB, aggregate (MB/s)", True),
                        ("cpu", "  server CPU per round (s)", False),
                        ("cpu_all", "  server + clients CPU (s)", False)]),
    ("list1000", list1000, [("rate", "LIST of 1000 files (LISTs/s)", True),
                            ("cpu", "  server CPU per LIST (ms)", False)]),
]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ours = Server("ours", int(os.environ["OURS_PID"]), int(os.environ["OURS_PORT"]),
                  os.environ["OURS_USER"], os.environ["OURS_PASS"])
    theirs = Server("vsftpd", int(os.environ["VSFTPD_PID"]), int(os.environ["VSFTPD_PORT"]),
                    "anonymous", "bench@")
    runs = max(1, int(os.environ.get("RUNS", "5")))
    only = os.environ.get("FIGURES", "retr256 conc10 list1000").split()
    baselines = {s.name: s.descendants() for s in (ours, theirs)}
    print("load average at start: %s" % load_average(), flush=True)
    results = {}
    for key, measure, _ in FIGURES:
        if key not in only:
            continue
        for run in range(runs + 1):
            order = (ours, theirs) if run % 2 == 0 else (theirs, ours)
            pair = {}
            for server in order:
                pair[server.name] = measure(server, baselines[server.name])
            line = "  ".join("%s %s" % (name, " ".join("%s=%.3f" % kv for kv in sorted(v.items())))
                             for name, v in sorted(pair.items()))
            print("%-8s run %d%s  %s  (load %s)" % (key, run, " warm-up" if run == 0 else "",
                                                   line, load_average()), file=sys.stderr, flush=True)
            if run:
                results.setdefault(key, []).append(pair)
    print("load average at end: %s" % load_average())
    print()
    print("%-40s %18s %18s %18s" % ("median [range] of %d runs" % runs, "ours", "vsftpd", "ours / vsftpd"))
    for key, _, rows in FIGURES:
        if key not in results:
            continue
        pairs = results[key]
        for metric, title, higher_better in rows:
            a = [p["ours"][metric] for p in pairs]
            b = [p["vsftpd"][metric] for p in pairs]
            ratios = [x / y for x, y in zip(a, b) if y > 0]

            def cell(values, fmt):
                return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))

            fmt = "%.0f" if metric == "rate" and key != "list1000" else "%.2f"
            ratio_text = cell(ratios, "%.2f") if ratios else "-"
            print("%-40s %18s %18s %18s" % (title, cell(a, fmt), cell(b, fmt), ratio_text))
    print()
    print("rates: higher is better; CPU: lower is better. Per-run ratios pair the two servers"
          " measured back to back in the same round.")


if __name__ == "__main__":
    main()
