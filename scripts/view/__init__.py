"""The learner's views of exprcalc: the file, the calls, the trace of every
instruction, the pictures and the page (scripts/show.py runs them)."""
