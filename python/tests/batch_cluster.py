"""The module's cluster of test_batch.py when ctest runs each of its tests
as an entry of its own: one local cluster of the batch's (as
dibfilter.batch.cluster.connect makes it, one worker), started once by the
entry python_test_batch.cluster and stopped by python_test_batch.cluster_stop;
the tests' fixture `client` connects to it (DIBFILTER_TEST_BATCH_CLUSTER).

    batch_cluster.py start DIR   starts it in the background and returns
                                 once it listens (DIR/address)
    batch_cluster.py stop DIR    stops it and waits for it to end

It ends by itself when the process that started it (ctest) is gone, or
after an hour.
"""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

LIFETIME = 3600.0


def serve(folder, watched):
    from dibfilter.batch.cluster import connect

    with connect(workers=1) as client:
        client.wait_for_workers(1)
        address = folder / "address"
        (folder / "address.tmp").write_text(client.scheduler.address)
        os.replace(folder / "address.tmp", address)
        deadline = time.monotonic() + LIFETIME
        while not (folder / "stop").exists() and time.monotonic() < deadline:
            try:
                os.kill(watched, 0)
            except ProcessLookupError:
                break
            time.sleep(0.2)


def start(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("address", "stop", "pid"):
        (folder / name).unlink(missing_ok=True)
    with open(folder / "log", "w") as log:
        server = subprocess.Popen([sys.executable, __file__, "serve", str(folder),
                                   str(os.getppid())], stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=log, start_new_session=True, close_fds=True)
    (folder / "pid").write_text(str(server.pid))
    deadline = time.monotonic() + 120
    while not (folder / "address").exists():
        if server.poll() is not None or time.monotonic() > deadline:
            sys.exit(f"the cluster did not start:\n{(folder / 'log').read_text()}")
        time.sleep(0.05)
    print(f"cluster at {(folder / 'address').read_text()}")


def stop(folder):
    (folder / "stop").touch()
    try:
        pid = int((folder / "pid").read_text())
    except (OSError, ValueError):
        return
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            finished, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:  # not ours to wait for: ask whether it is there
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
        else:
            if finished:
                return
        time.sleep(0.1)
    os.killpg(pid, signal.SIGKILL)  # its own session: the server and its workers
    sys.exit("the cluster did not stop within a minute: killed")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "serve":
        serve(Path(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] in ("start", "stop"):
        {"start": start, "stop": stop}[sys.argv[1]](Path(sys.argv[2]))
    else:
        sys.exit("usage: batch_cluster.py start|stop DIR")
