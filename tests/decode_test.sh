#!/bin/bash
# Runs agc over the bundled samples (the input directory fixed at its build)
# and decodes every record file with two standard decoders: protoc, and
# python3-protobuf, whose rows must equal the JSON rendering's rows field by
# field. Usage: decode_test.sh <agc> <source dir>. Exit 77: skipped.
set -euo pipefail

agc=$(realpath "$1")
src=$2
proto_dir=$src/public/protocol/server
python=/usr/bin/python3

if ! "$python" -c 'import google.protobuf' 2>/dev/null; then
  echo "SKIP: python3-protobuf is not installed"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" "$tmp/data"

# agc writes to ../data relative to its working directory.
status=0
(cd "$tmp/work" && "$agc") >"$tmp/console" 2>"$tmp/stderr" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: agc exited with status $status"; cat "$tmp/console"; exit 1
fi
if [ -s "$tmp/console" ] || [ -s "$tmp/stderr" ]; then
  echo "FAIL: agc printed over the samples:"; cat "$tmp/console" "$tmp/stderr"; exit 1
fi
count=$(find "$tmp/data" -mindepth 1 | wc -l)
if [ "$count" -ne 120 ]; then
  echo "FAIL: expected 120 files in data/, found $count"; ls -a "$tmp/data"; exit 1
fi

tables=()
for dat in "$tmp"/data/*.dat; do
  table=$(basename "$dat" .dat)
  tables+=("$table")
  if ! protoc --decode="server.${table}Array" --proto_path="$proto_dir" pbdata.proto <"$dat" >"$tmp/decoded.txt" 2>"$tmp/protoc.err"; then
    echo "FAIL: protoc cannot decode $table.dat:"; cat "$tmp/protoc.err"; exit 1
  fi
done
if [ "${#tables[@]}" -ne 60 ]; then
  echo "FAIL: expected 60 record files, found ${#tables[@]}"; exit 1
fi

protoc --proto_path="$proto_dir" --descriptor_set_out="$tmp/pbdata.desc" pbdata.proto

"$python" - "$tmp/pbdata.desc" "$tmp/data" "${tables[@]}" <<'PY'
import json
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
from google.protobuf.descriptor import FieldDescriptor

desc_path, data_dir, tables = sys.argv[1], sys.argv[2], sys.argv[3:]
files = descriptor_pb2.FileDescriptorSet()
with open(desc_path, "rb") as f:
    files.ParseFromString(f.read())
pool = descriptor_pool.DescriptorPool()
for proto in files.file:
    pool.Add(proto)
factory = message_factory.MessageFactory(pool)


def value_of(field, value):
    if field.message_type is not None and field.message_type.GetOptions().map_entry:
        return {str(k): v for k, v in value.items()}
    if field.label == FieldDescriptor.LABEL_REPEATED:
        return list(value)
    return value


def rows_of(message):
    # Set fields only (proto3: zero values are not listed), in field-number order.
    return [[(f.name, value_of(f, v)) for f, v in row.ListFields()] for row in message.Arr]


failures = 0
for table in tables:
    list_type = factory.GetPrototype(pool.FindMessageTypeByName("server." + table + "Array"))
    with open(f"{data_dir}/{table}.dat", "rb") as f:
        raw = f.read()
    decoded = list_type()
    decoded.ParseFromString(raw)
    with open(f"{data_dir}/{table}.json", "rb") as f:
        document = json.loads(f.read().decode("utf-8"), object_pairs_hook=list)
    # A document is a list of (name, value) pairs; "{}" has none.
    rendered = dict(document).get("Arr", [])
    rendered = [[(name, dict(v) if isinstance(v, list) and v and isinstance(v[0], tuple) else v)
                 for name, v in row] for row in rendered]
    expected = rows_of(decoded)
    problems = []
    if not expected:
        problems.append("no rows")
    if rendered != expected:
        for i, (a, b) in enumerate(zip(expected, rendered)):
            if a != b:
                problems.append(f"row {i}: record file {a} != rendering {b}")
                break
        else:
            problems.append(f"{len(expected)} rows in the record file, {len(rendered)} in the rendering")
    if decoded.SerializeToString(deterministic=True) != raw:
        problems.append("re-encoding the decoded rows does not give the file's bytes")
    for p in problems:
        print(f"FAIL: {table}: {p}")
    failures += bool(problems)

print(f"{len(tables) - failures} of {len(tables)} record files decode to their renderings")
sys.exit(1 if failures else 0)
PY
