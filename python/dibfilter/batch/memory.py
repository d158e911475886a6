"""How a worker process's allocator keeps the memory conversions free.

A Dask worker starts with MALLOC_TRIM_THRESHOLD_ set (the nanny's default),
which makes glibc give freed memory back to the system at once and map every
large block afresh: each picture's buffers are then mapped and faulted in
again, picture after picture, which costs a conversion about a third of its
time. The worker's conversions free and take blocks of the same few sizes,
so a worker keeps them instead: blocks up to 32 MiB come from the heap, and
up to 256 MiB of free heap stays with the process.
"""
import ctypes
import ctypes.util

# glibc's mallopt parameters.
_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3

TRIM_THRESHOLD = 256 << 20
MMAP_THRESHOLD = 32 << 20

_done = False


def keep_freed_memory():
    """Sets the process's allocator to keep freed memory (once; nothing where
    the C library is not glibc)."""
    global _done
    if _done:
        return
    _done = True
    try:
        mallopt = ctypes.CDLL(ctypes.util.find_library("c")).mallopt
    except (OSError, AttributeError, TypeError):
        return
    mallopt.argtypes = [ctypes.c_int, ctypes.c_int]
    mallopt.restype = ctypes.c_int
    mallopt(_M_TRIM_THRESHOLD, TRIM_THRESHOLD)
    mallopt(_M_MMAP_THRESHOLD, MMAP_THRESHOLD)
