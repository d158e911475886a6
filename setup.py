"""The wheel of the Python package `dibfilter` (python/dibfilter), with the C
libraries it loads bundled beside the package: libdibread.so.1, the filter
libdibfilter.so.0 and the host's stand-in libraries libtornil.so and
libquessa.so, found through their $ORIGIN RUNPATHs (no LD_LIBRARY_PATH).

The libraries come from CMake, one of two ways:

- by default a library-only build of this tree (-DDIB_TOOLS=OFF
  -DDIB_TESTS=OFF -DDIB_DESKTOP=OFF) under build/python/cmake, installed into
  build/python/stage;
- with DIBFILTER_CMAKE_BUILD=DIR, the build tree DIR already built
  (`cmake --install DIR` of its runtime components; a build with
  DIB_SANITIZE is refused, as python3 cannot load it).

The package finds the bundled copy through _location.py, which this build
writes beside it (LIBRARY, relative to the package's folder, and VERSION,
the project's version from CMakeLists.txt).
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without wheel (an sdist): no wheel's tag to set
    bdist_wheel = None

TOP = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.join("build", "python")
PREBUILT_VARIABLE = "DIBFILTER_CMAKE_BUILD"
# The install components that hold the shared objects the package loads.
COMPONENTS = ("runtime", "dibread")
# The shared objects under their SONAMEs: libNAME.so or libNAME.so.MAJOR.
SONAME_FORM = re.compile(r"^lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)?$")
LIBRARY = "libdibread.so.1"


def project_version():
    """The version of project(... VERSION) in CMakeLists.txt, where it lives."""
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"^project\(\s*dibfilter\s+VERSION\s+([0-9][0-9.]*)", f.read(),
                          re.MULTILINE)
    if not match:
        sys.exit("setup.py: no project(dibfilter VERSION ...) in CMakeLists.txt")
    return match.group(1)


def run(command):
    print("setup.py: " + " ".join(command), flush=True)
    subprocess.run(command, check=True)


def cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                if key.split(":", 1)[0] == name:
                    return value
    except OSError:
        return None
    return None


def cmake_build(build_temp):
    """The build tree of the libraries: the one given, or one made here."""
    cmake = shutil.which("cmake")
    if cmake is None:
        sys.exit("setup.py: cmake is needed to build the C libraries (Debian: cmake)")
    given = os.environ.get(PREBUILT_VARIABLE)
    if given:
        build = os.path.abspath(given)
        if cache_value(build, "CMAKE_HOME_DIRECTORY") is None:
            sys.exit(f"setup.py: {PREBUILT_VARIABLE}={given} is not a CMake build tree "
                     "(no CMakeCache.txt)")
        if (cache_value(build, "DIB_SANITIZE") or "OFF").upper() in ("ON", "1", "TRUE", "YES"):
            sys.exit(f"setup.py: {given} is built with DIB_SANITIZE, which python3 cannot load")
        return cmake, build
    build = os.path.join(build_temp, "cmake")
    configure = [cmake, "-S", TOP, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DDIB_TOOLS=OFF", "-DDIB_TESTS=OFF", "-DDIB_DESKTOP=OFF"]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    run(configure)
    run([cmake, "--build", build, "--parallel", str(os.cpu_count() or 2)])
    return cmake, build


def stage_libraries(build_temp):
    """The shared objects to bundle, by SONAME: {name: path of the file}."""
    cmake, build = cmake_build(build_temp)
    stage = os.path.join(build_temp, "stage")
    shutil.rmtree(stage, ignore_errors=True)
    for component in COMPONENTS:
        run([cmake, "--install", build, "--prefix", stage, "--component", component])
    libraries = {}
    for folder, _, names in os.walk(stage):
        for name in names:
            if SONAME_FORM.match(name):
                libraries[name] = os.path.realpath(os.path.join(folder, name))
    if LIBRARY not in libraries:
        sys.exit(f"setup.py: the install of {build} holds no {LIBRARY}: {sorted(libraries)}")
    return libraries


class BuildWithLibraries(build_py):
    """build_py, and the C libraries and _location.py beside the package."""

    def run(self):
        super().run()
        build_temp = os.path.abspath(self.get_finalized_command("build").build_temp)
        package = os.path.join(self.build_lib, "dibfilter")
        for name, path in sorted(stage_libraries(build_temp).items()):
            # A wheel holds no symbolic links: each library under its SONAME,
            # the name the others and the dynamic linker ask for.
            shutil.copyfile(path, os.path.join(package, name))
            os.chmod(os.path.join(package, name), 0o755)
        with open(os.path.join(package, "_location.py"), "w", encoding="utf-8") as f:
            f.write('"""The C libraries bundled in the wheel, beside this package."""\n'
                    f"LIBRARY = {LIBRARY!r}\n"
                    "BUNDLED = True\n"
                    f"VERSION = {project_version()!r}\n")


class PlatformDistribution(Distribution):
    """The wheel holds shared objects: it is for this platform only."""

    def has_ext_modules(self):
        return True


commands = {"build_py": BuildWithLibraries}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """Tagged py3-none-PLATFORM: the package is Python over ctypes, for
        any python3 of this platform, but the libraries are of this platform."""

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel

os.makedirs(os.path.join(TOP, BUILD_BASE), exist_ok=True)
setup(
    version=project_version(),
    distclass=PlatformDistribution,
    cmdclass=commands,
    options={
        "build": {"build_base": BUILD_BASE},
        "egg_info": {"egg_base": BUILD_BASE},
    },
)
