"""dibfilter-thumbnailer writes a PNG file of the size asked for, the aspect
ratio kept, for samples/preview.cdr (by path and by file:// URI, and run as
dibfilter.thumbnailer's Exec line says), and fails cleanly on every other
file: a nonzero exit status, one line on standard error, no output file.

  thumbnailer_test.py THUMBNAILER THUMBNAILER_FILE DIBHOST SOURCE_DIR
"""
import configparser
import os
import shutil
import stat
import sys
import urllib.parse

import desktop_support as t


def main():
    thumbnailer, entry_file, dibhost, source_dir = sys.argv[1:5]
    GdkPixbuf, GLib = t.gdk_pixbuf()
    checks = t.Checks("desktop_thumbnailer")
    work = t.work_dir("thumbnailer")
    samples = os.path.join(source_dir, "samples")
    sample = os.path.join(samples, "preview.cdr")
    reference = GdkPixbuf.Pixbuf.new_from_file(t.reference_png(dibhost, sample, work))

    made = []

    def thumbnail(args, what):
        made.append(what)
        out = os.path.join(work, f"thumb-{len(made)}.png")
        result = t.run([thumbnailer] + [a.replace("OUT", out) for a in args], env=t.module_env())
        ok = result.returncode == 0 and os.path.isfile(out)
        checks.check(ok, f"{what}: exit 0 and a PNG file",
                     f"exit {result.returncode}: {result.stderr.decode(errors='replace')}")
        checks.check(result.stderr == b"" and result.stdout == b"", "  and nothing printed",
                     (result.stdout + result.stderr).decode(errors="replace"))
        if not ok:
            return None
        with open(out, "rb") as f:
            checks.check(f.read(8) == b"\x89PNG\r\n\x1a\n", "  the file is a PNG file")
        return GdkPixbuf.Pixbuf.new_from_file(out)

    def of_size(pixbuf, width, height, what):
        if pixbuf is None:
            return
        checks.check((pixbuf.get_width(), pixbuf.get_height()) == (width, height),
                     f"  {what}: {width} x {height}", t.describe(pixbuf))

    # The sample is 64 x 48: its own size gives its own pixels.
    same = thumbnail(["-s", "64", sample, "OUT"], "-s 64 PATH")
    of_size(same, 64, 48, "the picture's own size")
    if same is not None:
        checks.check(t.pixels(same) == t.pixels(reference), "  the pixels of dibhost convert's PNG")
    for size, width, height in ((128, 128, 96), (256, 256, 192), (32, 32, 24), (1, 1, 1)):
        got = thumbnail(["-s", str(size), sample, "OUT"], f"-s {size} PATH")
        of_size(got, width, height, "the longer side SIZE, the aspect ratio kept")
        if got is not None and size in (128, 32):
            want = reference.scale_simple(width, height, GdkPixbuf.InterpType.BILINEAR)
            checks.check(t.pixels(got) == t.pixels(want),
                         "  scaled as gdk_pixbuf_scale_simple with GDK_INTERP_BILINEAR does")
    uri = "file://" + urllib.parse.quote(os.path.abspath(sample))
    of_size(thumbnail(["-s", "128", uri, "OUT"], "-s 128 file:// URI"), 128, 96, "from the URI")
    of_size(thumbnail(["--size=48", "--", sample, "OUT"], "--size=48 -- PATH"), 48, 36, "")
    spaced = os.path.join(work, "a drawing, with spaces & #.cdr")
    shutil.copyfile(sample, spaced)
    spaced_uri = "file://" + urllib.parse.quote(spaced)
    of_size(thumbnail(["-s", "32", spaced_uri, "OUT"], "a URI with escapes"), 32, 24, "")

    # dibfilter.thumbnailer, as a desktop runs it.
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(entry_file)
    section = entry["Thumbnailer Entry"] if entry.has_section("Thumbnailer Entry") else {}
    checks.check(section.get("MimeType") == "application/vnd.corel-draw;",
                 "dibfilter.thumbnailer: MimeType=application/vnd.corel-draw;")
    checks.check(section.get("TryExec") == "dibfilter-thumbnailer", "  TryExec=dibfilter-thumbnailer")
    exec_line = section.get("Exec", "").split()
    checks.check(exec_line[:1] == ["dibfilter-thumbnailer"] and sorted(exec_line[1:]) ==
                 sorted(["-s", "%s", "%u", "%o"]), "  Exec=dibfilter-thumbnailer -s %s %u %o",
                 str(exec_line))
    if exec_line:
        out = os.path.join(work, "by-entry.png")
        args = [{"%s": "256", "%u": uri, "%o": out}.get(a, a) for a in exec_line]
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        os.symlink(os.path.abspath(thumbnailer), os.path.join(bin_dir, "dibfilter-thumbnailer"))
        env = t.module_env(PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        result = t.run(args, env=env)
        checks.check(result.returncode == 0 and os.path.isfile(out), "  its Exec line, run, writes the PNG",
                     result.stderr.decode(errors="replace"))
        if os.path.isfile(out):
            of_size(GdkPixbuf.Pixbuf.new_from_file(out), 256, 192, "the size %s says")

    # Clean failures.
    def fails(args, what, status=1):
        out = os.path.join(work, "failed.png")
        result = t.run([thumbnailer] + [a.replace("OUT", out) for a in args], env=t.module_env())
        lines = result.stderr.decode(errors="replace").splitlines()
        checks.check(result.returncode == status, f"{what}: exit {status}",
                     f"exit {result.returncode}: {lines}")
        checks.check(len(lines) == 1 and lines[0].startswith("dibfilter-thumbnailer: "),
                     "  one line on standard error", str(lines))
        checks.check(not os.path.exists(out), "  no output file")
        leftovers = [n for n in os.listdir(work) if n.startswith("failed.png")]
        checks.check(not leftovers, "  nothing left beside it", str(leftovers))
        return lines[0] if lines else ""

    for name in ("bmp24.bmp", "icon.ico", "arrow.cur", "stretchdib.wmf", "gradient8.bmp"):
        line = fails(["-s", "128", os.path.join(samples, name), "OUT"], f"{name}")
        checks.check("not a CorelDRAW drawing" in line, "  says it is no drawing", line)
    broken = os.path.join(work, "broken.cdr")
    with open(sample, "rb") as f:
        data = f.read()
    with open(broken, "wb") as f:
        f.write(data[:40])
    line = fails(["-s", "128", broken, "OUT"], "a drawing cut short in its preview's header")
    checks.check("the filter refused it" in line and broken in line,
                 "  the library's message, naming the file", line)
    with open(os.path.join(work, "empty.cdr"), "wb"):
        pass
    fails(["-s", "128", os.path.join(work, "empty.cdr"), "OUT"], "an empty file")
    fails(["-s", "128", os.path.join(work, "missing.cdr"), "OUT"], "a missing file")
    fails(["-s", "128", work, "OUT"], "a folder")
    fifo = os.path.join(work, "fifo.cdr")
    os.mkfifo(fifo)
    fails(["-s", "128", fifo, "OUT"], "a named pipe (refused, not waited on)")
    line = fails(["-s", "128", "sftp://host/drawing.cdr", "OUT"], "an sftp:// URI")
    checks.check("not a local file" in line, "  says it is no local file", line)
    # file://HOST/PATH is a file of another machine, never PATH here.
    line = fails(["-s", "128", "file://remote-host" + os.path.abspath(sample), "OUT"],
                 "a file:// URI of another host")
    checks.check("not a local file" in line, "  says it is no local file", line)
    of_size(thumbnail(["-s", "32", "file://localhost" + urllib.parse.quote(os.path.abspath(sample)),
                       "OUT"], "a file://localhost/ URI"), 32, 24, "")
    newline = os.path.join(work, "two\nlines.bmp")
    shutil.copyfile(os.path.join(samples, "bmp24.bmp"), newline)
    fails(["-s", "128", newline, "OUT"], "a name with a line break: still one line")
    fails(["-s", "128", sample, os.path.join(work, "no-such-folder", "x.png")],
          "an output folder that does not exist")
    for args, what in ((["-s", "0", sample, "OUT"], "-s 0"),
                       (["-s", "abc", sample, "OUT"], "-s abc"),
                       (["-s", "4097", sample, "OUT"], "-s 4097"),
                       (["-s", "-5", sample, "OUT"], "-s -5"),
                       ([sample, "OUT"], "no -s"),
                       (["-s", "128", sample], "no OUTPUT"),
                       (["-s", "128", sample, "OUT", "extra"], "three arguments"),
                       (["-s"], "-s without a size"),
                       (["-x", "-s", "128", sample, "OUT"], "an unknown option"),
                       (["-s", "128", sample, ""], "an empty OUTPUT")):
        fails(args, f"command line {what}", status=2)

    # A file it may not read.
    if os.geteuid() != 0:
        locked = os.path.join(work, "locked.cdr")
        shutil.copyfile(sample, locked)
        os.chmod(locked, 0)
        fails(["-s", "128", locked, "OUT"], "a file it may not read")
        os.chmod(locked, stat.S_IRUSR | stat.S_IWUSR)
    checks.done()


if __name__ == "__main__":
    main()
