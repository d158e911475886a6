"""python3 -m dibfilter.batch: see the package's documentation."""

import sys

from . import main

# Worker processes started by spawning import this module under another name.
if __name__ == "__main__":
    sys.exit(main())
