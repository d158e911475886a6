"""A short fuzz-style run under AddressSanitizer: a few hundred mutated
copies of samples/preview.cdr through the loader (dibfilter-pixbuf-fuzz),
the module built with the sanitizers and registered in a cache of its own.

  fuzz_test.py QUERY_LOADERS SANITIZED_MODULEDIR DRIVER SAMPLE COUNT SANITIZER_RUNTIME
"""
import os
import sys

import desktop_support as t


def main():
    query, moduledir, driver, sample, count, runtime = sys.argv[1:7]
    if not os.access(query, os.X_OK):
        t.skip(f"gdk-pixbuf-query-loaders is missing: {query} (Debian: libgdk-pixbuf-2.0-0)")
    checks = t.Checks("desktop_loader_fuzz")
    work = t.work_dir("fuzz")
    cache = os.path.join(work, "loaders.cache")
    # gdk-pixbuf-query-loaders is not sanitized: the sanitizer's runtime is
    # loaded into it first, so that the sanitized module can be.
    sanitizer_env = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1"}
    if runtime:
        sanitizer_env["LD_PRELOAD"] = runtime
    listed = t.run([query], env=t.plain_env(GDK_PIXBUF_MODULEDIR=moduledir, **sanitizer_env))
    text = listed.stdout.decode()
    checks.check(listed.returncode == 0 and "libpixbufloader-dibfilter.so" in text,
                 "the sanitized module is listed", listed.stderr.decode(errors="replace")[-2000:])
    with open(cache, "w") as f:
        f.write(text)
    seed = os.environ.get("DIB_DESKTOP_FUZZ_SEED", "20250104")
    result = t.run([driver, sample, count, seed, work], timeout=600,
                   env=t.plain_env(GDK_PIXBUF_MODULE_FILE=cache,
                                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"))
    out = result.stdout.decode(errors="replace")
    err = result.stderr.decode(errors="replace")
    print(out.strip())
    checks.check(result.returncode == 0, f"{count} mutated files (seed {seed}): each a picture or a "
                 "GError, no sanitizer report", f"exit {result.returncode}\n{err[-6000:]}")
    checks.check("AddressSanitizer" not in err and "runtime error" not in err,
                 "nothing reported by the sanitizers, no leak", err[-3000:])
    checks.done()


if __name__ == "__main__":
    main()
