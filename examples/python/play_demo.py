#!/usr/bin/env python3
"""Plays every sound of the demo archive through the agent's real image and prints each result."""
import quavertell

archive = quavertell.Archive(quavertell.DEMO_ARCHIVE)
with quavertell.Session() as session:
    for entry in archive:
        session.send(entry.index)
        session.run()
        result = session.results[-1]
        print(f"{entry.index} {entry.name}: {result.status_name} at {result.time_ms:.0f} ms")
