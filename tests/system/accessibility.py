"""What a screen reader meets: the accessibility bus on a test desktop, and the tree a program
shows on it.

  start_accessibility_bus(desktop)  starts the AT-SPI bus launcher on the desktop's private session
            bus and returns the desktop's environment without NO_AT_BRIDGE, for programs that use that bus.
  read_tree(desktop, program_name)  the accessible tree of one application, as plain dictionaries
            (role, name, states, text, description, children), read by a separate process so that
            this one never binds itself to any one desktop's bus.
  find(tree, **match)  every node of a tree whose fields equal the given values.
"""

import json
import subprocess
import sys

from harness import wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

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
    return json.loads(done.stdout)


def nodes(tree):
    pending = [tree] if tree else []
    while pending:
        node = pending.pop()
        yield node
        pending.extend(reversed(node["children"]))


def find(tree, **match):
    return [node for node in nodes(tree) if all(node.get(key) == value for key, value in match.items())]
