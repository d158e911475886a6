"""Finding and loading libdibread, and the declarations of its routines.

The library is looked for, in this order:

1. the path in the environment variable DIBFILTER_LIBRARY (the tests point
   it at the library of their build tree);
2. the path that _location.py beside this module names, relative to this
   package's folder unless absolute: the library `cmake --install` put into
   the prefix, or the copy a wheel bundles beside the package
   (_location.BUNDLED; libdibread.so.1 there finds the filter and the
   host's libraries beside itself through its $ORIGIN RUNPATH);
3. the system's library search path (the libdibread.so.N the linker cache
   knows, then libdibread.so); not for a wheel's package, which is made to
   go with its own copy and says so when that copy cannot be loaded.

Everything here mirrors <dibfilter/dibread.h>: the records field for field
(python/tests/test_records.py compares their layouts with the header's as
the C compiler lays them out), the constants and the routines' types.
"""
import ctypes
import ctypes.util
import os
import re

ENVIRONMENT_VARIABLE = "DIBFILTER_LIBRARY"

# The interface version this package is written for: the major number the
# library must have, and the least minor number (1.3: the PNG routines and
# the type given as it stands).
VERSION_MAJOR = 1
VERSION_MINOR = 3

# Result codes.
OK = 0
ERROR_ARGUMENT = 1
ERROR_MEMORY = 2
ERROR_OPEN = 3
ERROR_READ = 4
ERROR_UNKNOWN_TYPE = 5
ERROR_REFUSED = 6
ERROR_NO_IMAGE = 7
ERROR_FORMAT = 8
ERROR_STOPPED = 9
ERROR_FILTER = 10
ERROR_MAX_PIXELS = 11
ERROR_MAX_FILE_PIXELS = 12
ERROR_MAX_IMAGES = 13
ERROR_MAX_BYTES = 14
ERROR_FILE_FAILED = 15
ERROR_WRITE = 16
ERROR_MAX_LINES = 17
DEFAULT_MAX_LINES = 4194304

UNLIMITED = 2**64 - 1
TYPE_DETECT = 0
DETECT_BYTES = 64

# Options.flags
OPTION_TYPE_GIVEN = 1

SEEK_SET, SEEK_CUR, SEEK_END = 0, 1, 2

FORMAT_DELIVERED = 0
FORMAT_RGB8 = 1
FORMAT_INDEX8 = 2
FORMAT_RGBA8 = 3
COMPRESSED_PNG = 1

ORDER_TOP_DOWN = 0
ORDER_BOTTOM_UP = 1
ORDER_DELIVERED = 2

# PngOptions.flags
PNG_REPLACE = 1
PNG_OPAQUE = 2


class Limits(ctypes.Structure):
    _fields_ = [
        ("max_pixels", ctypes.c_uint64),
        ("max_file_pixels", ctypes.c_uint64),
        ("max_images", ctypes.c_uint64),
        ("max_bytes", ctypes.c_uint64),
    ]


# The filter's entry point (VwGetRtns): fills a table of routines.
ROUTINE = ctypes.CFUNCTYPE(None)
GET_ROUTINES_FN = ctypes.CFUNCTYPE(None, ctypes.POINTER(ROUTINE), ctypes.c_uint16)


class Options(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int32),
        ("flags", ctypes.c_uint32),
        ("offset", ctypes.c_uint64),
        ("name", ctypes.c_char_p),
        ("limits", Limits),
        ("get_routines", GET_ROUTINES_FN),
        ("max_lines", ctypes.c_uint64),
        ("reserved", ctypes.c_uint64 * 2),
    ]


READ_FN = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
SEEK_FN = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int)
LINE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32,
                           ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t)


class Stream(ctypes.Structure):
    _fields_ = [
        ("context", ctypes.c_void_p),
        ("read", READ_FN),
        ("seek", SEEK_FN),
    ]


class Rgb(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8)]


class ImageInfo(ctypes.Structure):
    _fields_ = [
        ("index", ctypes.c_uint32),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("depth", ctypes.c_uint32),
        ("file_depth", ctypes.c_uint32),
        ("palette_count", ctypes.c_uint32),
        ("dpi_x", ctypes.c_uint32),
        ("dpi_y", ctypes.c_uint32),
        ("line_order", ctypes.c_uint32),
        ("filter_flags", ctypes.c_uint32),
        ("multi_image", ctypes.c_uint32),
        ("decoded", ctypes.c_uint32),
        ("truncated", ctypes.c_uint32),
        ("failure_count", ctypes.c_uint32),
        ("lines", ctypes.c_uint64),
        ("palette", ctypes.POINTER(Rgb)),
        ("failures", ctypes.POINTER(ctypes.c_uint32)),
        ("type_name", ctypes.c_char_p),
        ("type", ctypes.c_int32),
        ("failure_total", ctypes.c_uint32),
        ("limit", ctypes.c_uint32),
        ("has_alpha", ctypes.c_uint32),
        ("compressed", ctypes.c_uint32),
        ("reserved2", ctypes.c_uint32),
        ("reserved", ctypes.c_uint64 * 2),
    ]


CHECK_OUTPUT_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p)
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class PngOptions(ctypes.Structure):
    _fields_ = [
        ("level", ctypes.c_int32),
        ("flags", ctypes.c_uint32),
        ("max_memory", ctypes.c_uint64),
        ("max_scratch", ctypes.c_uint64),
        ("check_output", CHECK_OUTPUT_FN),
        ("check_context", ctypes.c_void_p),
        ("reserved", ctypes.c_uint64 * 4),
    ]


# The records as the header names them.
RECORDS = {"dibread_limits": Limits, "dibread_options": Options, "dibread_stream": Stream,
           "dibread_rgb": Rgb, "dibread_image_info": ImageInfo,
           "dibread_png_options": PngOptions}

_FILE_P = ctypes.c_void_p
_FILE_PP = ctypes.POINTER(ctypes.c_void_p)

# name: (result type, argument types)
_ROUTINES = {
    "dibread_version": (ctypes.c_uint32, []),
    "dibread_is_limit": (ctypes.c_int, [ctypes.c_int]),
    "dibread_strerror": (ctypes.c_char_p, [ctypes.c_int]),
    "dibread_default_limits": (None, [ctypes.POINTER(Limits)]),
    "dibread_default_options": (None, [ctypes.POINTER(Options)]),
    "dibread_open_path": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(Options), _FILE_PP]),
    "dibread_open_memory": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t,
                                           ctypes.POINTER(Options), _FILE_PP]),
    "dibread_open_stream": (ctypes.c_int, [ctypes.POINTER(Stream), ctypes.POINTER(Options),
                                           _FILE_PP]),
    "dibread_close": (None, [_FILE_P]),
    "dibread_message": (ctypes.c_char_p, [_FILE_P]),
    "dibread_last_error": (ctypes.c_int, [_FILE_P]),
    "dibread_filter_status": (ctypes.c_int, [_FILE_P]),
    "dibread_file_type": (ctypes.c_int32, [_FILE_P]),
    "dibread_file_type_detected": (ctypes.c_int, [_FILE_P]),
    "dibread_file_type_name": (ctypes.c_char_p, [_FILE_P]),
    "dibread_file_offset": (ctypes.c_uint64, [_FILE_P]),
    "dibread_detect_type": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64,
                                           ctypes.POINTER(ctypes.c_int32),
                                           ctypes.POINTER(ctypes.c_uint32)]),
    "dibread_image_info_get": (ctypes.c_int, [_FILE_P, ctypes.c_uint32,
                                              ctypes.POINTER(ImageInfo)]),
    "dibread_image_count": (ctypes.c_int, [_FILE_P, ctypes.POINTER(ctypes.c_uint32)]),
    "dibread_min_stride": (ctypes.c_size_t, [ctypes.POINTER(ImageInfo), ctypes.c_int]),
    "dibread_read_image": (ctypes.c_int, [_FILE_P, ctypes.c_uint32, ctypes.c_int,
                                          ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t]),
    "dibread_read_lines": (ctypes.c_int, [_FILE_P, ctypes.c_uint32, ctypes.c_int, ctypes.c_int,
                                          LINE_FN, ctypes.c_void_p]),
    "dibread_default_png_options": (None, [ctypes.POINTER(PngOptions)]),
    "dibread_write_png": (ctypes.c_int, [_FILE_P, ctypes.c_uint32, ctypes.c_char_p,
                                         ctypes.POINTER(PngOptions)]),
    "dibread_write_png_stream": (ctypes.c_int, [_FILE_P, ctypes.c_uint32, WRITE_FN,
                                                ctypes.c_void_p, ctypes.POINTER(PngOptions)]),
    "dibread_convert": (ctypes.c_int, [_FILE_P, ctypes.c_char_p, ctypes.c_char_p,
                                       ctypes.POINTER(PngOptions),
                                       ctypes.POINTER(ctypes.c_uint32)]),
    "dibread_output_path": (ctypes.c_char_p, [_FILE_P, ctypes.c_uint32]),
    "dibread_output_size": (ctypes.c_uint64, [_FILE_P, ctypes.c_uint32]),
}


class LibraryNotFound(ImportError):
    """libdibread could not be loaded from any of the places looked at."""


def _location():
    """The _location module the install or the wheel wrote, or None."""
    try:
        from . import _location as location
    except ImportError:
        return None
    return location


def _installed_path():
    """The library's path as `cmake --install` or the wheel recorded it, or None."""
    location = _location()
    if location is None:
        return None
    path = location.LIBRARY
    if not os.path.isabs(path):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), path)
    return os.path.normpath(path)


def bundled():
    """The package is a wheel's, with its own copy of the libraries."""
    location = _location()
    return bool(getattr(location, "BUNDLED", False))


def project_version():
    """The project's version (project(... VERSION) of CMakeLists.txt): as the
    install or the wheel recorded it, else that of the source tree the
    package is run from."""
    version = getattr(_location(), "VERSION", None)
    if version:
        return version
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                          "CMakeLists.txt")
    try:
        with open(source, encoding="utf-8") as f:
            match = re.search(r"^project\(\s*dibfilter\s+VERSION\s+([0-9][0-9.]*)", f.read(),
                              re.MULTILINE)
    except OSError:
        match = None
    return match.group(1) if match else "0+unknown"


def interface_version():
    """(major, minor) of the loaded libdibread's interface."""
    version = lib.dibread_version()
    return version // 1000, version % 1000


def _candidates():
    override = os.environ.get(ENVIRONMENT_VARIABLE)
    if override:
        # Given explicitly: nothing else is tried, so a wrong path shows.
        return [override]
    installed = _installed_path()
    if installed is not None and bundled():
        return [installed]
    system = ctypes.util.find_library("dibread")
    return [path for path in (installed, system, "libdibread.so") if path]


def _declare(library):
    for name, (result, arguments) in _ROUTINES.items():
        routine = getattr(library, name)
        routine.restype = result
        routine.argtypes = arguments
    return library


def _version_problem(library, path):
    """Why the library at `path` is not the interface this package needs, or None."""
    try:
        version_of = library.dibread_version
    except AttributeError as e:
        return f"{path}: {e}"
    version_of.restype = ctypes.c_uint32
    version_of.argtypes = []
    version = version_of()
    major, minor = version // 1000, version % 1000
    if major != VERSION_MAJOR or minor < VERSION_MINOR:
        return (f"{path} has interface version {major}.{minor}, this package needs "
                f"{VERSION_MAJOR}.{VERSION_MINOR} or a later {VERSION_MAJOR}.x")
    return None


def load():
    """The loaded library with its routines declared."""
    reasons = []
    for path in _candidates():
        try:
            library = ctypes.CDLL(path)
        except OSError as e:
            reasons.append(str(e))
            continue
        problem = _version_problem(library, path)
        if problem is not None:
            reasons.append(problem)
            continue
        try:
            _declare(library)
        except AttributeError as e:
            reasons.append(f"{path}: {e}")
            continue
        return library
    raise LibraryNotFound("dibfilter: cannot load libdibread (set " + ENVIRONMENT_VARIABLE +
                          " to its path): " + "; ".join(reasons))


lib = load()
