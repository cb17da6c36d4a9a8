#!/usr/bin/env bash
# The MCP Inspector's command-line client against the built server, as a person would try it:
# the tool list, a record, a search and a failure the model can act on. Not part of `make test`:
# npx fetches the Inspector from the npm registry on first use.
#
#   bash tests/mcp/inspector-cli.sh [build/release/src/main/orvane-pdf-studio]
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=$(realpath "${1:-build/release/src/main/orvane-pdf-studio}")
sample=$(realpath testdata/sample.pdf)
inspector=(npx --yes @modelcontextprotocol/inspector@2.19.0 --cli "$binary" mcp)

"${inspector[@]}" --method tools/list | grep -c '"name": "pdf_' | sed 's/^/tools: /'
"${inspector[@]}" --method tools/call --tool-name pdf_info --tool-arg "file=$sample" \
  | grep -q '"total_pages": 2' && echo "pdf_info: structuredContent with 2 pages"
"${inspector[@]}" --method tools/call --tool-name pdf_search --tool-arg "file=$sample" \
  --tool-arg query=page | grep -q '"hit_count": 2' && echo "pdf_search: 2 hits"
# The Inspector reports an isError result as its own error and exits with 1.
{ "${inspector[@]}" --method tools/call --tool-name pdf_info --tool-arg file=sample.pdf 2>&1 || true; } \
  | grep -q 'isError:true' && echo "relative path: an isError result"
