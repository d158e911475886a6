"""The ctypes records of dibfilter._library against <dibfilter/dibread.h>:
every field's offset and size and every record's size as the C compiler lays
them out (tests/record_layout.c, built beside the library)."""
import ctypes
import os
import subprocess

import pytest

from dibfilter import _library


def header_layout():
    """{record: ([(field, offset, size), ...], size)} as the program prints them."""
    program = os.environ.get("DIBFILTER_TEST_RECORD_LAYOUT")
    if not program:
        raise FileNotFoundError("set DIBFILTER_TEST_RECORD_LAYOUT to the record_layout program")
    out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    records = {}
    for line in out.splitlines():
        kind, record, *rest = line.split()
        fields, size = records.setdefault(record, ([], None))
        if kind == "field":
            fields.append((rest[0], int(rest[1]), int(rest[2])))
        else:
            records[record] = (fields, int(rest[0]))
    return records


HEADER = header_layout()


@pytest.mark.parametrize("name", sorted(_library.RECORDS))
def test_the_record_is_laid_out_as_the_header_lays_it_out(name):
    record = _library.RECORDS[name]
    assert name in HEADER, f"{name}: the layout program does not print it"
    fields, size = HEADER[name]
    here = [field for field, *_ in record._fields_]
    there = [field for field, _, _ in fields]
    assert here == there, f"{name}: the fields here are {here}, the header's {there}"
    for field, offset, field_size in fields:
        have = getattr(record, field)
        assert (have.offset, have.size) == (offset, field_size), \
            (f"{name}.{field}: at {have.offset}, {have.size} bytes here; at {offset}, "
             f"{field_size} bytes in the header")
    assert ctypes.sizeof(record) == size, \
        f"{name}: {ctypes.sizeof(record)} bytes here, {size} in the header"
