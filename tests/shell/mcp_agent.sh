#!/bin/sh
# A stand-in agent program: reaches the endpoint with the curl program the
# way an MCP client over HTTP does, one answer per output line.
# Usage: mcp_agent.sh URL TOKEN
url="$1"
token="$2"
meta='"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}'

rpc() { # method, params (without _meta), Mcp-Name or empty
  if [ -n "$3" ]; then
    curl -sS -H "Authorization: Bearer $token" -H "MCP-Protocol-Version: 2026-07-28" -H "Mcp-Method: $1" \
      -H "Mcp-Name: $3" -H "Content-Type: application/json" \
      --data-binary "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"$1\",\"params\":{$2$meta}}" "$url"
  else
    curl -sS -H "Authorization: Bearer $token" -H "MCP-Protocol-Version: 2026-07-28" -H "Mcp-Method: $1" \
      -H "Content-Type: application/json" \
      --data-binary "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"$1\",\"params\":{$2$meta}}" "$url"
  fi
  echo
}

rpc server/discover "" || exit 1
rpc tools/list "" || exit 1
rpc tools/call '"name":"search","arguments":{"q":"graphene"},' search || exit 1
rpc tools/call '"name":"lookup","arguments":{"q":"EP1"},' '=?base64?bG9va3Vw?=' || exit 1
rpc tools/call '"name":"fail",' fail || exit 1
curl -sS -o /dev/null -w '%{http_code}\n' -H "Authorization: Bearer wrong" --data-binary '{}' "$url" || exit 1
