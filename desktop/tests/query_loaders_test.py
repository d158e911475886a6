"""gdk-pixbuf-query-loaders lists the module of the build, by its folder
(GDK_PIXBUF_MODULEDIR) and into a cache of its own (GDK_PIXBUF_MODULE_FILE
with --update-cache), and the module claims nothing another loader claims.

Writes the caches the other desktop tests load the module through:
  CACHES/own.cache      the build's module alone (gdk-pixbuf's built-in
                        loaders, PNG and JPEG, are there anyway)
  CACHES/loaders.cache  the system's loaders and the build's module

  query_loaders_test.py QUERY_LOADERS BUILD_MODULEDIR SYSTEM_MODULEDIR CACHES
"""
import glob
import os
import shlex
import sys

import desktop_support as t

MODULE = "libpixbufloader-dibfilter.so"
VERSIONS = "3456789"
CASES = [a + b + c for a in "Cc" for b in "Dd" for c in "Rr"]


def parse_cache(text):
    """The modules of a loader cache: path, the format line's fields, the
    MIME types, the extensions and the signature patterns of each."""
    modules = []
    block = []
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if line.strip():
            block.append(shlex.split(line))
            continue
        if block:
            modules.append({
                "path": block[0][0],
                "format": block[1],
                "mime_types": [m for m in block[2] if m],
                "extensions": [e for e in block[3] if e],
                "patterns": block[4:],
            })
            block = []
    return modules


def main():
    query, build_dir, system_dir, caches = sys.argv[1:5]
    checks = t.Checks("desktop_query_loaders")
    if not os.access(query, os.X_OK):
        t.skip(f"gdk-pixbuf-query-loaders is missing: {query} (Debian: libgdk-pixbuf-2.0-0)")
    module = os.path.join(build_dir, MODULE)
    os.makedirs(caches, exist_ok=True)

    listed = t.run([query], env=t.module_env(GDK_PIXBUF_MODULEDIR=build_dir))
    text = listed.stdout.decode()
    checks.check(listed.returncode == 0, "gdk-pixbuf-query-loaders with GDK_PIXBUF_MODULEDIR exits 0",
                 listed.stderr.decode(errors="replace"))
    checks.check(listed.stderr.strip() == b"", "it warns of nothing",
                 listed.stderr.decode(errors="replace"))
    ours = [m for m in parse_cache(text) if os.path.basename(m["path"]) == MODULE]
    if not checks.check(len(ours) == 1, f"it lists {MODULE} from {build_dir}", text[:2000]):
        checks.done()
    m = ours[0]
    checks.check(os.path.realpath(m["path"]) == os.path.realpath(module), "by its path in the build",
                 m["path"])
    checks.check(m["format"][:4] == ["dibfilter", "4", "dibfilter", "CorelDRAW drawing preview"],
                 "format dibfilter, thread-safe, not writable", str(m["format"]))
    checks.check(m["mime_types"] == ["application/vnd.corel-draw"],
                 "MIME type application/vnd.corel-draw", str(m["mime_types"]))
    checks.check(m["extensions"] == ["cdr"], "extension cdr", str(m["extensions"]))
    want = sorted([f"RIFFxxxx{case}{v}", "    xxxx    ", "100"] for case in CASES for v in VERSIONS)
    checks.check(sorted(m["patterns"]) == want,
                 "signature: RIFF, the form's size, CDR in any case, versions 3 to 9",
                 str(m["patterns"]))

    own = os.path.join(caches, "own.cache")
    if os.path.exists(own):
        os.remove(own)
    updated = t.run([query, "--update-cache"],
                    env=t.module_env(GDK_PIXBUF_MODULEDIR=build_dir, GDK_PIXBUF_MODULE_FILE=own))
    checks.check(updated.returncode == 0 and os.path.isfile(own),
                 "--update-cache writes the cache GDK_PIXBUF_MODULE_FILE names",
                 updated.stderr.decode(errors="replace"))
    if os.path.isfile(own):
        with open(own) as f:
            checks.check(parse_cache(f.read()) == parse_cache(text), "that cache is the listing")

    # The system's loaders beside the build's module, as a system install
    # has them.
    system = sorted(glob.glob(os.path.join(system_dir, "*.so")))
    system = [p for p in system if os.path.basename(p) != MODULE]
    combined = t.run([query] + system + [module], env=t.module_env())
    all_text = combined.stdout.decode()
    checks.check(combined.returncode == 0, f"the system's {len(system)} loaders and the build's module "
                 "are listed together", combined.stderr.decode(errors="replace"))
    modules = parse_cache(all_text)
    others = [x for x in modules if os.path.basename(x["path"]) != MODULE]
    checks.check(len(modules) == len(others) + 1, "the module is listed once")
    clash = [x["format"][0] for x in others
             if "application/vnd.corel-draw" in x["mime_types"] or "cdr" in x["extensions"]]
    checks.check(not clash, "no other loader claims application/vnd.corel-draw or .cdr", str(clash))
    ours_claims = set(m["mime_types"]) | set(m["extensions"])
    taken = [x["format"][0] for x in others
             if ours_claims & (set(x["mime_types"]) | set(x["extensions"]))]
    checks.check(not taken, "the module claims no MIME type or extension of another loader",
                 str(taken))
    with open(os.path.join(caches, "loaders.cache"), "w") as f:
        f.write(all_text)
    checks.done()


if __name__ == "__main__":
    main()
