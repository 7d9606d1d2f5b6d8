#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Validates JSON lines against a JSON Schema (draft 2020-12).

Usage: validate_records.py SCHEMA RECORDS
Exit 0 when every line is valid, 1 with the faults on stderr, 77 when the jsonschema
module is missing.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit(77)

schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
faults = 0
for number, line in enumerate(open(sys.argv[2], encoding="utf-8", errors="surrogateescape"), 1):
    for error in validator.iter_errors(json.loads(line)):
        faults += 1
        where = "/".join(str(p) for p in error.absolute_path)
        print(f"line {number}: {where}: {error.message}\n  {line.strip()[:300]}", file=sys.stderr)
sys.exit(1 if faults else 0)
