#!/usr/bin/env python3
"""Stand-in for the two outside coding-agent programs in tests.

Its kind comes from its file name ("claude", or "codex" for the codex package's
executable) unless FAKE_AGENT_KIND says otherwise. It honours the arguments,
CLAUDE_CONFIG_DIR and CODEX_HOME the way the real programs do, keeps its
sign-in state in that configuration home, and is steered by these variables:

  FAKE_AGENT_KIND            "claude" or "codex"
  FAKE_AGENT_VERSION         text printed by "--version" instead of the pinned one
  FAKE_AGENT_RECORD          file that receives {"argv", "env", "cwd", "pid"} as JSON
  FAKE_AGENT_AUTH_METHOD     claude's "authMethod" once signed in (default "claude.ai")
  FAKE_AGENT_EMAIL           the signed-in e-mail (default "user@example.com")
  FAKE_AGENT_PLAN            the plan (default "max"; empty: none)
  FAKE_AGENT_STATUS_STDOUT   raw text a status command prints instead of its own answer
  FAKE_AGENT_STATUS_STDERR   raw text a status command prints on standard error
  FAKE_AGENT_STATUS_EXIT     exit status of a status command instead of its own
  FAKE_AGENT_LOGIN_URL       the sign-in address (default "https://example.test/login?code=1")
  FAKE_AGENT_LOGIN_PLAIN     "1": print the address plainly, without a hyperlink
  FAKE_AGENT_LOGIN_CODE      the code sign-in expects on standard input (default "123456")
  FAKE_AGENT_LOGIN_STDOUT_HEX  bytes (hex) sign-in writes on standard output instead of its prompt lines
  FAKE_AGENT_LOGIN_STDERR_HEX  bytes (hex) sign-in writes on standard error before them
  FAKE_AGENT_HANG_IN         "status", "login" or "logout": that command sleeps until killed first
  FAKE_AGENT_STDOUT_HEX      bytes (hex) an agent run writes on standard output first
  FAKE_AGENT_STDERR_HEX      bytes (hex) an agent run writes on standard error first
  FAKE_AGENT_FLOOD           "<count>:<length>": an agent run then prints that many lines of
                             that many bytes on standard output; several groups, split by ",",
                             follow each other
  FAKE_AGENT_ECHO            "1": echo each input line to standard output ("echo:" + line),
                             with FAKE_AGENT_ECHO_STDERR "1" to standard error too
  FAKE_AGENT_CRLF            "1": end echoed lines with CR LF
  FAKE_AGENT_CLOSE_STDIN     "1": close standard input before anything else
  FAKE_AGENT_GRANDCHILD      file that receives the pid of a child left sleeping
  FAKE_AGENT_GRANDCHILD_SETSID "1": that child leaves the group as a daemon does: a child
                             that calls setsid, starts the sleeper and ends
  FAKE_AGENT_HANG            "1": sleep until killed (after everything above)
  FAKE_AGENT_SIGNAL          a signal number the run ends itself with
  FAKE_AGENT_EXIT            the run's exit status (default 0)
  FAKE_AGENT_INPUT           file each input line of an agent session is appended to (a one-shot
                             run's prompt is not: the program asks those beside a session's turn,
                             at moments of its own)
  FAKE_AGENT_SCENARIO        JSON file of a scripted agent run (stream-JSON or JSON-RPC lines):
                             {"start": [action], "steps": [action], "eof_exit": code}
                             An action is {"write": [line], "delay_ms": n, "exit": code,
                             "stderr": [text], "mcp_call": call}, or {"do": [action]} to run several
                             in order; a start action may carry "arg" (it runs only when
                             that argument was given), a step carries "match" (a regular
                             expression searched in the input line) and "repeat" (true: it stays
                             after matching; otherwise each step matches once, first match wins).
                             A line that is not a string is written as JSON. Inside it a string
                             "${id}", "${session_id}" or "${request_id}" becomes that member of
                             the input line, "${arg:<name>}" the argument after <name>, and
                             "${now}" the current Unix time in seconds.
                             A call {"name", "arguments", "id", "server"} posts "tools/call" to that
                             server (default "zentrova") of the "--mcp-config" file and writes the
                             answer as the "tool_result" of tool use "id" in a "user" line. Codex
                             finds the server in its "-c mcp_servers.<server>.url=" switches, with the
                             bearer token its "bearer_token_env_var" names, and writes the answer as
                             the "item/completed" notification of the call in the call's "thread".
"""
import base64
import json
import os
import re
import signal
import sys
import time
import urllib.error
import urllib.request

MCP_VERSION = "2026-07-28"
PINNED = {"claude": "2.1.321 (claude)", "codex": "codex-cli 0.167.2"}
OPENAI_AUTH_CLAIM = "https://api.openai.com/auth"


def env(name, default=None):
    return os.environ.get(name, default)


def kind():
    k = env("FAKE_AGENT_KIND")
    if k:
        return k
    return "codex" if os.path.basename(sys.argv[0]).startswith("codex") else "claude"


def config_home(k):
    if k == "claude":
        d = env("CLAUDE_CONFIG_DIR")
        return d if d else os.path.join(os.path.expanduser("~"), ".claude")
    d = env("CODEX_HOME")
    return d if d else os.path.join(os.path.expanduser("~"), ".codex")


def out(data, stream=None):
    stream = stream or sys.stdout.buffer
    stream.write(data if isinstance(data, bytes) else data.encode())
    stream.flush()


def record():
    path = env("FAKE_AGENT_RECORD")
    if not path:
        return
    with open(path + ".tmp", "w") as f:
        json.dump({"argv": sys.argv[1:], "env": dict(os.environ), "cwd": os.getcwd(), "pid": os.getpid()}, f)
    os.replace(path + ".tmp", path)


def status_override(default_exit):
    """Raw answers a test set for a status command; None when there are none."""
    so, se, ex = env("FAKE_AGENT_STATUS_STDOUT"), env("FAKE_AGENT_STATUS_STDERR"), env("FAKE_AGENT_STATUS_EXIT")
    if so is None and se is None and ex is None:
        return None
    out(so or "")
    out(se or "", sys.stderr.buffer)
    return int(ex) if ex is not None else default_exit


def claude_state_file():
    return os.path.join(config_home("claude"), "fake-sign-in.json")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(email, plan):
    claims = {"email": email}
    if plan:
        claims[OPENAI_AUTH_CLAIM] = {"chatgpt_plan_type": plan}
    return ".".join([b64url(b'{"alg":"none"}'), b64url(json.dumps(claims).encode()), "sig"])


def status(k):
    if k == "claude":
        code = status_override(0)
        if code is not None:
            return code
        try:
            with open(claude_state_file()) as f:
                state = json.load(f)
        except OSError:
            out(json.dumps({"loggedIn": False, "authMethod": "none"}) + "\n")
            return 1
        out(json.dumps({"loggedIn": True, "authMethod": state["authMethod"], "email": state["email"],
                        "subscriptionType": state.get("plan")}) + "\n")
        return 0
    signed_in = os.path.exists(os.path.join(config_home("codex"), "auth.json"))
    code = status_override(0 if signed_in else 1)
    if code is not None:
        return code
    if signed_in:
        out("Logged in using ChatGPT\n")
        return 0
    out("Not logged in\n", sys.stderr.buffer)
    return 1


def sign_in(k):
    url = env("FAKE_AGENT_LOGIN_URL", "https://example.test/login?code=1")
    if env("FAKE_AGENT_LOGIN_STDERR_HEX"):
        out(bytes.fromhex(env("FAKE_AGENT_LOGIN_STDERR_HEX")), sys.stderr.buffer)
    if env("FAKE_AGENT_LOGIN_STDOUT_HEX") is not None:
        out(bytes.fromhex(env("FAKE_AGENT_LOGIN_STDOUT_HEX")))
    else:
        out("\x1b[1mOpening the browser to sign in\x1b[0m\n")
        if env("FAKE_AGENT_LOGIN_PLAIN") == "1":
            out("Visit " + url + " to continue\n")
        else:
            out("\x1b]8;;" + url + "\x07Sign in here\x1b]8;;\x07\n")
        out("Paste the code here: \n")
    line = sys.stdin.readline()
    if line.strip() != env("FAKE_AGENT_LOGIN_CODE", "123456"):
        out("The code was not accepted\n", sys.stderr.buffer)
        return 1
    email, plan = env("FAKE_AGENT_EMAIL", "user@example.com"), env("FAKE_AGENT_PLAN", "max")
    home = config_home(k)
    os.makedirs(home, exist_ok=True)
    if k == "claude":
        with open(claude_state_file(), "w") as f:
            json.dump({"authMethod": env("FAKE_AGENT_AUTH_METHOD", "claude.ai"), "email": email,
                       "plan": plan or None}, f)
    else:
        with open(os.path.join(home, "auth.json"), "w") as f:
            json.dump({"tokens": {"id_token": id_token(email, plan)}}, f)
    out("\x1b[32mSigned in\x1b[0m\n")
    return 0


def sign_out(k):
    path = claude_state_file() if k == "claude" else os.path.join(config_home("codex"), "auth.json")
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    out("Signed out\n")
    return 0


def arg_after(name):
    args = sys.argv[1:]
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else None


def fill(value, incoming):
    if isinstance(value, list):
        return [fill(v, incoming) for v in value]
    if isinstance(value, dict):
        return {k: fill(v, incoming) for k, v in value.items()}
    if isinstance(value, str) and value.startswith("${") and value.endswith("}"):
        name = value[2:-1]
        if name == "now":
            return int(time.time())
        if name.startswith("arg:"):
            return arg_after(name[4:])
        if isinstance(incoming, dict) and name in incoming:
            return incoming[name]
        return None
    return value


def mcp_post(server, method, params):
    """One stateless JSON-RPC request to an MCP server of the configuration; answers its result."""
    body = {"jsonrpc": "2.0", "id": 1, "method": method,
            "params": {**params, "_meta": {"io.modelcontextprotocol/protocolVersion": MCP_VERSION,
                                           "io.modelcontextprotocol/clientCapabilities": {}}}}
    headers = {**server.get("headers", {}), "Content-Type": "application/json",
               "Accept": "application/json, text/event-stream", "MCP-Protocol-Version": MCP_VERSION,
               "Mcp-Method": method}
    if "name" in params:
        headers["Mcp-Name"] = params["name"]
    request = urllib.request.Request(server["url"], data=json.dumps(body).encode(), headers=headers, method="POST")
    with urllib.request.urlopen(request, timeout=120) as response:
        text = response.read().decode("utf-8", "replace")
    # A streamed answer carries the message in its last "data:" line.
    data = [line[5:].strip() for line in text.splitlines() if line.startswith("data:")]
    message = json.loads(data[-1] if data else text)
    if "error" in message:
        raise RuntimeError(message["error"].get("message", "MCP error"))
    return message["result"]


def codex_server(name):
    """A server of codex's "-c mcp_servers.<name>.<key>=<TOML value>" switches, as mcp_post takes it."""
    args = sys.argv[1:]
    prefix = "mcp_servers." + name + "."
    values = {}
    for flag, setting in zip(args, args[1:]):
        if flag == "-c" and setting.startswith(prefix) and "=" in setting:
            key, value = setting[len(prefix):].split("=", 1)
            # A TOML basic string reads as a JSON one for the values the back end writes.
            values[key] = json.loads(value) if value.startswith('"') else value
    variable = values.get("bearer_token_env_var")
    token = env(variable, "") if variable else ""
    return {"url": values["url"], "headers": {"Authorization": "Bearer " + token} if token else {}}


def mcp_call(call, incoming):
    """Calls a tool as the program would and writes the answer as its tool result: a "user" line of
    claude's, or codex's "item/completed" notification of the call."""
    call = fill(call, incoming)
    name = call.get("server", "zentrova")
    result = {}
    try:
        if kind() == "codex":
            server = codex_server(name)
        else:
            with open(arg_after("--mcp-config")) as f:
                server = json.load(f)["mcpServers"][name]
        result = mcp_post(server, "tools/call", {"name": call["name"], "arguments": call.get("arguments", {})})
        content, is_error = result.get("content", []), result.get("isError") is True
    except (OSError, ValueError, KeyError, TypeError, RuntimeError, urllib.error.URLError) as e:
        content, is_error = [{"type": "text", "text": "MCP call failed: " + str(e)}], True
    if kind() == "codex":
        item = {"type": "mcpToolCall", "id": call["id"], "server": name, "tool": call["name"],
                "arguments": call.get("arguments", {}), "status": "failed" if is_error else "completed"}
        if is_error:
            item["error"] = {"message": "\n".join(b.get("text", "") for b in content if isinstance(b, dict))}
        else:
            item["result"] = {"content": content, "structuredContent": result.get("structuredContent")}
        out(json.dumps({"method": "item/completed", "params": {"threadId": call.get("thread"), "item": item}}) + "\n")
        return
    block = {"type": "tool_result", "tool_use_id": call["id"], "content": content, "is_error": is_error}
    out(json.dumps({"type": "user", "message": {"role": "user", "content": [block]}, "parent_tool_use_id": None}) + "\n")


def perform(action, incoming):
    """Runs one scenario action; answers the exit status when it ends the run."""
    for part in action.get("do", []):
        code = perform(part, incoming)
        if code is not None:
            return code
    for text in action.get("stderr", []):
        out(text + "\n", sys.stderr.buffer)
    for line in action.get("write", []):
        line = fill(line, incoming)
        out((line if isinstance(line, str) else json.dumps(line)) + "\n")
    if "mcp_call" in action:
        mcp_call(action["mcp_call"], incoming)
    if action.get("delay_ms"):
        time.sleep(action["delay_ms"] / 1000)
    return action.get("exit")


def one_shot():
    """A single question with its answer (codex exec, claude -p without streamed input), not a session."""
    args = sys.argv[1:]
    if kind() == "codex":
        return args[:1] == ["exec"]
    return "-p" in args and "--input-format" not in args


def log_input(line):
    path = env("FAKE_AGENT_INPUT")
    if path and not one_shot():
        with open(path, "ab") as f:
            f.write(line.rstrip(b"\n") + b"\n")


def scenario_run(path):
    with open(path) as f:
        scenario = json.load(f)
    for action in scenario.get("start", []):
        if "arg" in action and action["arg"] not in sys.argv[1:]:
            continue
        code = perform(action, None)
        if code is not None:
            return code
    steps = list(scenario.get("steps", []))
    for raw in sys.stdin.buffer:
        log_input(raw)
        text = raw.decode("utf-8", "replace").rstrip("\r\n")
        try:
            incoming = json.loads(text)
        except ValueError:
            incoming = None
        for i, step in enumerate(steps):
            if re.search(step.get("match", ""), text):
                if not step.get("repeat"):
                    del steps[i]
                code = perform(step, incoming)
                if code is not None:
                    return code
                break
    return scenario.get("eof_exit", 0)


def agent_run():
    if env("FAKE_AGENT_SCENARIO"):
        return scenario_run(env("FAKE_AGENT_SCENARIO"))
    if env("FAKE_AGENT_STDOUT_HEX"):
        out(bytes.fromhex(env("FAKE_AGENT_STDOUT_HEX")))
    if env("FAKE_AGENT_STDERR_HEX"):
        out(bytes.fromhex(env("FAKE_AGENT_STDERR_HEX")), sys.stderr.buffer)
    if env("FAKE_AGENT_FLOOD"):
        for group in env("FAKE_AGENT_FLOOD").split(","):
            count, length = (int(x) for x in group.split(":"))
            line = b"x" * length + b"\n"
            block = line * max(1, min(1000, (1 << 20) // len(line)))
            per_block = len(block) // len(line)
            for _ in range(count // per_block):
                sys.stdout.buffer.write(block)
            sys.stdout.buffer.write(line * (count % per_block))
        sys.stdout.buffer.flush()
    if env("FAKE_AGENT_GRANDCHILD") and env("FAKE_AGENT_GRANDCHILD_SETSID") == "1":
        middle = os.fork()
        if middle == 0:
            os.setsid()
            pid = os.fork()
            if pid == 0:
                os.closerange(0, 3)
                time.sleep(3600)
                os._exit(0)
            with open(env("FAKE_AGENT_GRANDCHILD"), "w") as f:
                f.write(str(pid))
            os._exit(0)
        os.waitpid(middle, 0)
    elif env("FAKE_AGENT_GRANDCHILD"):
        pid = os.fork()
        if pid == 0:
            os.closerange(0, 3)
            time.sleep(3600)
            os._exit(0)
        with open(env("FAKE_AGENT_GRANDCHILD"), "w") as f:
            f.write(str(pid))
    if env("FAKE_AGENT_ECHO") == "1":
        ending = b"\r\n" if env("FAKE_AGENT_CRLF") == "1" else b"\n"
        for line in sys.stdin.buffer:
            text = b"echo:" + line.rstrip(b"\n") + ending
            out(text)
            if env("FAKE_AGENT_ECHO_STDERR") == "1":
                out(text, sys.stderr.buffer)
    if env("FAKE_AGENT_HANG") == "1":
        while True:
            time.sleep(3600)
    if env("FAKE_AGENT_SIGNAL"):
        os.kill(os.getpid(), int(env("FAKE_AGENT_SIGNAL")))
        time.sleep(60)
    return int(env("FAKE_AGENT_EXIT", "0"))


def hang_in(command):
    if env("FAKE_AGENT_HANG_IN") == command:
        while True:
            time.sleep(3600)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    if env("FAKE_AGENT_CLOSE_STDIN") == "1":
        os.close(0)
    record()
    k = kind()
    args = sys.argv[1:]
    if args == ["--version"]:
        out(env("FAKE_AGENT_VERSION", PINNED[k]) + "\n")
        return 0
    if (k == "claude" and args[:2] == ["auth", "status"]) or (k == "codex" and args[:2] == ["login", "status"]):
        hang_in("status")
        return status(k)
    if (k == "claude" and args[:2] == ["auth", "login"]) or (k == "codex" and args == ["login"]):
        hang_in("login")
        return sign_in(k)
    if (k == "claude" and args[:2] == ["auth", "logout"]) or (k == "codex" and args == ["logout"]):
        hang_in("logout")
        return sign_out(k)
    return agent_run()


if __name__ == "__main__":
    sys.exit(main())
