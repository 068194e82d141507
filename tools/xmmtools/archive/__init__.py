"""The archive of many machines' runs: store (its tables, what it keeps of a
run, and the listings), page (the static page setting the machines side by
side) and summary (the page's answers)."""
