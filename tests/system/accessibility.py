"""What a screen reader meets: the accessibility bus on a test desktop, and the tree a program
shows on it.

  start_accessibility_bus(desktop)  starts the AT-SPI bus launcher on the desktop's private session
            bus and returns the desktop's environment without NO_AT_BRIDGE, for programs that use that bus.
  read_tree(desktop, program_name)  the accessible tree of one application, as plain dictionaries
            (role, name, states, text, description, children), read by a separate process so that
            this one never binds itself to any one desktop's bus.
  find(tree, **match)  every node of a tree whose fields equal the given values.
  Listener(env, kinds)  a screen reader's ears: a separate process registered for the given event
            kinds, whose events (type, detail1, role and name of the source) `events` holds in order.
"""

import json
import subprocess
import sys
import threading

from harness import wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# AT-SPI 2.56 (Debian 13) names some roles anew; the tests use the names of 2.46 (Debian 12).
ROLE_NAMES = {"button": "push button"}

# Runs in its own process with the desktop's environment: pyatspi binds to the bus it first finds.
READER = r"""
import json, sys
import pyatspi

def states(node):
    return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())

def text(node):
    try:
        t = node.queryText()
    except NotImplementedError:
        return None
    return t.getText(0, t.characterCount)

def dump(node, depth=0):
    entry = {"role": node.getRoleName(), "name": node.name or "", "states": states(node),
             "description": node.description or "", "text": text(node), "children": []}
    if depth < 60:
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                entry["children"].append(dump(child, depth + 1))
    return entry

wanted = sys.argv[1]
desktop = pyatspi.Registry.getDesktop(0)
apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
app = next((a for a in apps if a is not None and a.name == wanted), None)
if app is None:
    sys.exit("no application %r among %r" % (wanted, [a.name for a in apps if a is not None]))
print(json.dumps(dump(app)))
"""


def start_accessibility_bus(desktop):
    """Starts the accessibility bus for the desktop; returns the environment for a program to use it."""
    desktop.spawn(LAUNCHER, "--launch-immediately", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"]
    wait_for(lambda: subprocess.run(probe, env=desktop.env, capture_output=True).returncode == 0,
             "the accessibility bus")
    return {key: value for key, value in desktop.env.items() if key != "NO_AT_BRIDGE"}


def read_tree(env, program_name):
    done = subprocess.run([sys.executable, "-c", READER, program_name], env=env, capture_output=True,
                          text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"reading the accessibility tree failed: {done.stderr.strip()}")
    tree = json.loads(done.stdout)
    for node in nodes(tree):
        node["role"] = ROLE_NAMES.get(node["role"], node["role"])
    return tree


def nodes(tree):
    pending = [tree] if tree else []
    while pending:
        node = pending.pop()
        yield node
        pending.extend(reversed(node["children"]))


def find(tree, **match):
    return [node for node in nodes(tree) if all(node.get(key) == value for key, value in match.items())]


LISTENER = r"""
import json, sys
import pyatspi

def heard(event):
    try:
        source = event.source
        role, name = source.getRoleName(), source.name or ""
    except Exception:
        role, name = None, None
    print(json.dumps({"type": str(event.type), "detail1": event.detail1, "role": role, "name": name}), flush=True)

for kind in sys.argv[1:]:
    pyatspi.Registry.registerEventListener(heard, kind)
print(json.dumps({"ready": True}), flush=True)
pyatspi.Registry.start()
"""


class Listener:
    """A process that listens on the accessibility bus as a screen reader does, from when it starts."""

    def __init__(self, desktop, env, kinds):
        self.events = []
        self.process = subprocess.Popen([sys.executable, "-c", LISTENER, *kinds], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        desktop.processes.append(self.process)  # ended with the desktop
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                event = json.loads(line)
                if event.get("ready"):
                    ready.set()
                else:
                    event["role"] = ROLE_NAMES.get(event["role"], event["role"])
                    self.events.append(event)

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(30):
            raise AssertionError("the listener did not register")

    def heard(self, **match):
        return [e for e in self.events if all(e.get(key) == value for key, value in match.items())]
