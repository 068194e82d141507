"""xmmlab's tools, as one package: results (reading a run's JSON and the
rule its figures follow), policy (the judgement's policy and the version a
run names), plot (the figures), compare (two runs, or one beside the
published figures), archive (store, page, summary), published (the
published cores and their matching), published_import, bench (what the
bench/ scripts share), sentinel (sentinel readings recorded as text),
whole_output (every file written whole or not at all) and cli (what the
command lines do alike). The commands in tools/ and bench/ are thin wrappers
around it."""
