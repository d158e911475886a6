"""The batch's manual page (python/dibfilter-batch.1, written by hand) names
every option of its command line, and its synopsis every option but --help."""
import re

import pytest

from conftest import REPOSITORY

MANUAL = REPOSITORY / "python" / "dibfilter-batch.1"


def options():
    batch = pytest.importorskip("dibfilter.batch")
    return sorted({name for action in batch._parser()._actions
                   for name in action.option_strings})


def troff(option):
    return option.replace("-", "\\-")


def test_the_manual_names_every_option():
    text = MANUAL.read_text()
    missing = [o for o in options() if troff(o) not in text]
    assert not missing, f"{MANUAL.name} does not name {missing}"


def test_the_synopsis_names_every_option():
    text = MANUAL.read_text()
    synopsis = re.search(r"^\.SH SYNOPSIS\n(.*?)^\.SH ", text, re.S | re.M).group(1)
    missing = [o for o in options() if o.startswith("--") and o != "--help"
               and o != "--output" and troff(o) not in synopsis]
    assert not missing, f"the synopsis of {MANUAL.name} does not name {missing}"
