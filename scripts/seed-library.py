#!/usr/bin/env python3
"""seed-library.py DATA_DIR COUNT: writes DATA_DIR/Quorilo/library.json with COUNT
transcribed notes (newest last), as the program stores them, for screenshots and
benchmarks. The notes have no audio; their transcripts are not written."""
import datetime
import json
import os
import sys

data, count = sys.argv[1], int(sys.argv[2])
topics = ["Standup", "Design review", "Lecture: cell biology", "Interview", "Budget call", "Reading notes"]
start = datetime.datetime(2026, 11, 2, 9, 0, tzinfo=datetime.timezone.utc)
notes = []
for i in range(count):
    created = start + datetime.timedelta(minutes=37 * i)
    notes.append({
        "id": int(created.timestamp() * 1000), "title": f"{topics[i % len(topics)]} {i + 1}",
        "createdAt": created.strftime("%Y-%m-%dT%H:%M:%SZ"), "durationMs": 60_000 + 7_919 * i % 3_600_000,
        "pinned": False, "protected": False, "status": "done", "progress": 1.0, "memo": "",
        "bookmarks": [], "preview": f"What we said in part {i + 1}, in a few words.", "tags": [], "audioBytes": 0,
    })
os.makedirs(f"{data}/Quorilo", exist_ok=True)
with open(f"{data}/Quorilo/library.json", "w") as f:
    json.dump({"notes": notes, "folders": []}, f)
