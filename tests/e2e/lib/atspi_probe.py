#!/usr/bin/python3
"""Reads the accessible tree of one running application over the accessibility bus, as a
screen reader does, for the end-to-end scenarios.

The bus is found as by any assistive technology: AT_SPI_BUS_ADDRESS, else the display's
AT_SPI_BUS property, else the session bus's org.a11y.Bus. Every command that waits polls a
fresh reading of the tree until its condition holds or the deadline (--timeout) passes; on
success it exits 0, otherwise 1 with what it last saw on standard error.

ROLE and NAME are shell patterns (fnmatch) matched against the whole role name (as
Atspi's get_role_name gives it: "push button", "entry", "document web") and the whole
accessible name; "" as NAME matches only an empty name. ROLE may list several patterns
separated by commas ("text,entry").

Usage: atspi_probe.py --pid PID [--timeout S] COMMAND ARGS...
  dump                     the application's tree, one object a line
  focused                  the focused object as "ROLE|NAME" ("none" when there is none)
  wait-focused ROLE NAME   waits until the focused object is ROLE named NAME
  find ROLE NAME           waits until a shown object ROLE named NAME is there
  absent ROLE NAME         waits until no shown object ROLE named NAME is there
  names ROLE               the names of the shown objects of ROLE, one a line
  attributes ROLE NAME     the object's attributes, "key=value" one a line
  text ROLE NAME           the object's text (its Text interface)
  center ROLE NAME         the screen position of the object's middle: "X Y"
  watch FILE               writes the focus, text and name events of every application on
                           the bus to FILE, one a line ("TYPE DETAIL1 ROLE|NAME"), until it
                           is ended (no --pid); its first line "listening" once it listens

Which object has the keyboard: an object of the toolkit's own widgets that is FOCUSED wins;
otherwise the deepest FOCUSED object inside the page, and only while the page's document is
FOCUSED (the engine keeps the FOCUSED state on the page's element after the keyboard has
moved to a widget outside the page). The bare web view holding the keyboard with nothing in
the page focused shows as no FOCUSED object at all: "none".
"""
import argparse
import fnmatch
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Roles of the page's document: focused with nothing inside focused, it is the page itself.
DOCUMENT_ROLES = ("document web", "document frame")
WEB_TOOLKIT = "WebKitGTK"


def say(text):
    print(text, file=sys.stderr, flush=True)


class Node:
    """One object of a reading of the tree, with what the commands look at."""

    def __init__(self, accessible, depth, in_page, document_focused):
        self.accessible = accessible
        self.depth = depth
        self.in_page = in_page
        self.document_focused = document_focused
        self.role = accessible.get_role_name() or ""
        self.name = accessible.get_name() or ""
        states = accessible.get_state_set()
        self.focused = states.contains(Atspi.StateType.FOCUSED)
        self.showing = states.contains(Atspi.StateType.SHOWING)
        self.state_names = sorted(
            state.value_nick for state in states.get_states()
            if state in (Atspi.StateType.FOCUSED, Atspi.StateType.FOCUSABLE, Atspi.StateType.SHOWING,
                         Atspi.StateType.VISIBLE, Atspi.StateType.ACTIVE, Atspi.StateType.EDITABLE))
        try:
            self.attributes = dict(accessible.get_attributes() or {})
        except GLib.Error:
            self.attributes = {}
        self.children = []
        self.parent = None

    def label(self):
        return f"{self.role}|{self.name}"


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None:
            continue
        try:
            if application.get_process_id() == pid:
                return application
        except GLib.Error:
            continue
    return None


def read_tree(application):
    """A fresh reading of the application's tree: every object, in order from the root."""
    application.clear_cache()
    nodes = []

    def visit(accessible, depth, parent, in_page, document_focused):
        node = Node(accessible, depth, in_page, document_focused)
        if not node.in_page and node.attributes.get("toolkit") == WEB_TOOLKIT:
            node.in_page = True
        if node.in_page and node.role in DOCUMENT_ROLES:
            node.document_focused = node.focused
        node.parent = parent
        nodes.append(node)
        for index in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(index)
            if child is not None:
                node.children.append(visit(child, depth + 1, node, node.in_page, node.document_focused))
        return node

    visit(application, 0, None, False, False)
    return nodes


def has_focused_descendant(node, in_page):
    return any((child.focused and child.in_page == in_page) or has_focused_descendant(child, in_page)
               for child in node.children)


def focused_nodes(nodes):
    widgets = [n for n in nodes if n.focused and not n.in_page and not has_focused_descendant(n, False)]
    if widgets:
        return widgets
    return [n for n in nodes
            if n.focused and n.in_page and n.document_focused and not has_focused_descendant(n, True)]


def describe_focus(nodes):
    found = focused_nodes(nodes)
    return "\n".join(n.label() for n in found) if found else "none"


def shown(node):
    """Shown on screen: a widget that is mapped (a closed bar's widgets stay in the tree without
    SHOWING), or anything inside the page."""
    return node.in_page or node.showing


def role_matches(node, role):
    return any(fnmatch.fnmatchcase(node.role, pattern) for pattern in role.split(","))


def matching(nodes, role, name):
    return [n for n in nodes if role_matches(n, role) and fnmatch.fnmatchcase(n.name, name) and shown(n)]


def dump_line(node):
    attributes = " ".join(f"{k}={v}" for k, v in sorted(node.attributes.items()) if k != "toolkit")
    where = "page" if node.in_page else "widget"
    return f"{'  ' * node.depth}[{node.role}] {node.name!r} ({where}; {' '.join(node.state_names)}) {attributes}".rstrip()


class Probe:
    def __init__(self, pid, timeout):
        self.pid = pid
        self.deadline = time.monotonic() + timeout
        self.application = None
        self.last_error = None

    def reading(self):
        """A reading of the tree, or None while the application is not (yet) readable."""
        try:
            if self.application is None:
                self.application = find_application(self.pid)
                if self.application is None:
                    return None
            return read_tree(self.application)
        except GLib.Error as error:
            # The application went (a restart) or a call timed out under load: read again.
            self.last_error = str(error)
            self.application = None
            return None

    def until(self, condition, describe):
        """Reads the tree until condition(nodes) is true; False with a description after the deadline."""
        nodes = None
        while True:
            nodes = self.reading()
            if nodes is not None and condition(nodes):
                return True, nodes
            if time.monotonic() >= self.deadline:
                say(describe(nodes) if nodes is not None else
                    f"no application with process {self.pid} could be read on the accessibility bus"
                    + (f" ({self.last_error})" if self.last_error else ""))
                return False, nodes
            time.sleep(0.2)

    def one(self, role, name):
        ok, nodes = self.until(lambda nodes: matching(nodes, role, name),
                               lambda nodes: f"no shown [{role}] {name!r}; focused: {describe_focus(nodes)}")
        return matching(nodes, role, name)[0] if ok else None


def watch(path):
    """Records events to PATH until ended."""
    out = open(path, "a", buffering=1)

    def on_event(event):
        source = event.source
        try:
            role, name = source.get_role_name(), source.get_name()
        except GLib.Error:
            role, name = "?", "?"
        out.write(f"{event.type} {event.detail1} {role}|{name}\n")

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:state-changed:focused", "object:text-changed", "object:property-change:accessible-name"):
        listener.register(kind)
    out.write("listening\n")
    Atspi.event_main()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pid", type=int)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("command")
    parser.add_argument("arguments", nargs="*")
    options = parser.parse_args()
    command, arguments = options.command, options.arguments
    # A busy engine answers slowly on a loaded machine: calls wait up to 10 s.
    Atspi.set_timeout(10000, 30000)

    if command == "watch":
        watch(arguments[0])
        return 0
    if options.pid is None:
        parser.error("--pid is needed")
    probe = Probe(options.pid, options.timeout)

    if command == "dump":
        ok, nodes = probe.until(lambda nodes: True, lambda nodes: "")
        if ok:
            print("\n".join(dump_line(n) for n in nodes))
        return 0 if ok else 1
    if command == "focused":
        ok, nodes = probe.until(lambda nodes: True, lambda nodes: "")
        if ok:
            print(describe_focus(nodes))
        return 0 if ok else 1
    if command == "wait-focused":
        role, name = arguments

        def is_focused(nodes):
            found = focused_nodes(nodes)
            return len(found) == 1 and role_matches(found[0], role) and fnmatch.fnmatchcase(found[0].name, name)

        ok, nodes = probe.until(is_focused, lambda nodes: f"focused: {describe_focus(nodes)}")
        return 0 if ok else 1
    if command == "absent":
        role, name = arguments
        ok, _ = probe.until(lambda nodes: not matching(nodes, role, name),
                            lambda nodes: f"still shown: [{role}] {name!r}")
        return 0 if ok else 1
    if command == "names":
        (role,) = arguments
        ok, nodes = probe.until(lambda nodes: True, lambda nodes: "")
        if ok:
            for node in matching(nodes, role, "*"):
                print(node.name)
        return 0 if ok else 1

    role, name = arguments
    node = probe.one(role, name)
    if node is None:
        return 1
    if command == "find":
        return 0
    if command == "attributes":
        for key, value in sorted(node.attributes.items()):
            print(f"{key}={value}")
        return 0
    if command == "text":
        try:
            print(node.accessible.get_text(0, node.accessible.get_character_count()))
        except (GLib.Error, AttributeError, TypeError) as error:
            say(f"[{role}] {name!r} has no text: {error}")
            return 1
        return 0
    if command == "center":
        extents = node.accessible.get_extents(Atspi.CoordType.SCREEN)
        print(f"{extents.x + extents.width // 2} {extents.y + extents.height // 2}")
        return 0
    parser.error(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(main())
