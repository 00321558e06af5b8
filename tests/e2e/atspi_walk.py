#!/usr/bin/python3
# What a screen reader meets of one program, read over the accessibility bus with Debian's
# pyatspi. One command a line on standard input, one JSON line back:
#   "walk"        -> the shown objects of the program's windows, in tree order
#   "focus"       -> the innermost control with the keyboard focus, or null
#   "do <path>"   -> runs the first action of the object at that path; true when it ran
#   "windows"     -> the shown objects of every shown window the user is not in (the pill's)
#   "reply <n>"   -> the median, in milliseconds, of n round trips to the program: its active
#                    window's extents asked for, which the bus never caches, so the program's main
#                    thread answers each
#   "heard"       -> what a screen reader spoke since the last "heard", and forgets it: an alert or
#                    notification becoming showing, or an announcement; a name change alone is
#                    not spoken
# The program is found by its process id (the first argument).
import json
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PID = int(sys.argv[1])
heard = []
lock = threading.Lock()


def app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        a = desktop.get_child_at_index(i)
        try:
            if a is not None and a.get_process_id() == PID:
                return a
        except GLib.Error:
            pass
    return None


def states(o):
    s = o.get_state_set()
    names = {
        "showing": Atspi.StateType.SHOWING,
        "visible": Atspi.StateType.VISIBLE,
        "focusable": Atspi.StateType.FOCUSABLE,
        "focused": Atspi.StateType.FOCUSED,
        "selected": Atspi.StateType.SELECTED,
        "selectable": Atspi.StateType.SELECTABLE,
        "checked": Atspi.StateType.CHECKED,
        "enabled": Atspi.StateType.ENABLED,
        "editable": Atspi.StateType.EDITABLE,
        "modal": Atspi.StateType.MODAL,
        "active": Atspi.StateType.ACTIVE,
    }
    return [k for k, v in names.items() if s.contains(v)]


def describe(o, path):
    node = {"path": path, "role": o.get_role_name(), "name": o.get_name() or "",
            "description": o.get_description() or "", "states": states(o), "actions": [], "text": ""}
    try:
        act = o.get_action_iface()
        if act is not None:
            node["actions"] = [act.get_action_name(i) for i in range(act.get_n_actions())]
    except GLib.Error:
        pass
    try:
        t = o.get_text_iface()
        if t is not None:
            node["text"] = t.get_text(0, t.get_character_count())
    except GLib.Error:
        pass
    try:
        c = o.get_component_iface()
        if c is not None:
            r = c.get_extents(Atspi.CoordType.SCREEN)
            node["box"] = [r.x, r.y, r.width, r.height]
    except GLib.Error:
        pass
    try:
        v = o.get_value_iface()
        node["value"] = v.get_current_value() if v is not None else None
    except GLib.Error:
        pass
    return node


def walk(inactive=False):
    a = app()
    out = []
    if a is None:
        return out

    def visit(o, path, depth):
        if depth > 40:
            return
        try:
            node = describe(o, path)
        except GLib.Error:
            return
        if path and "showing" not in node["states"]:
            return
        out.append(node)
        try:
            n = o.get_child_count()
        except GLib.Error:
            return
        for i in range(n):
            try:
                child = o.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is not None:
                visit(child, path + [i], depth + 1)

    # The window the user is in: the pill, which never takes the focus, and tooltips are not
    # part of the screen a reader goes round.
    for i in range(a.get_child_count()):
        w = a.get_child_at_index(i)
        try:
            active = w is not None and w.get_state_set().contains(Atspi.StateType.ACTIVE)
        except GLib.Error:
            active = False
        if active != inactive:
            try:
                shown = w is not None and w.get_state_set().contains(Atspi.StateType.SHOWING)
            except GLib.Error:
                shown = False
            if active or shown:
                visit(w, [i], 1)
    return out


def reply_ms(times):
    a = app()
    window = None
    for i in range(a.get_child_count() if a is not None else 0):
        try:
            w = a.get_child_at_index(i)
            if w is not None and w.get_state_set().contains(Atspi.StateType.ACTIVE):
                window = w
        except GLib.Error:
            pass
    if window is None:
        return None
    component = window.get_component_iface()
    ms = []
    for _ in range(times):
        start = time.perf_counter()
        try:
            component.get_extents(Atspi.CoordType.SCREEN)
        except GLib.Error:  # no answer within the bus's timeout: as slow as that
            pass
        ms.append((time.perf_counter() - start) * 1000)
    ms.sort()
    return ms[len(ms) // 2]


def find(path):
    o = app()
    for i in path:
        if o is None:
            return None
        o = o.get_child_at_index(i)
    return o


def on_event(event):
    try:
        role = event.source.get_role_name()
        name = event.source.get_name() or ""
    except GLib.Error:
        return
    if event.type.startswith("object:state-changed:showing") and event.detail1 != 1:
        return
    spoken = event.type.startswith("object:state-changed:showing") and role in ("alert", "notification")
    if spoken or event.type.startswith("object:announcement"):
        text = name
        if event.type.startswith("object:announcement") and isinstance(event.any_data, str):
            text = event.any_data
        with lock:
            heard.append({"event": event.type, "role": role, "name": text})


listener = Atspi.EventListener.new(on_event)
for kind in ("object:state-changed:showing", "object:announcement"):
    listener.register(kind)


def answer(line):
    verb, _, rest = line.strip().partition(" ")
    if verb == "walk":
        return walk()
    if verb == "windows":
        return walk(inactive=True)
    if verb == "focus":
        # A widget whose focus proxy holds the focus says it is focused too, and so does a
        # text area's viewport: the deepest one that is a control of its own.
        focused = [node for node in walk() if "focused" in node["states"]]
        controls = [n for n in focused if n["role"] not in ("filler", "panel", "viewport", "scroll pane")]
        return (controls or focused or [None])[-1]
    if verb == "do":
        o = find(json.loads(rest))
        act = o.get_action_iface() if o is not None else None
        if act is None or act.get_n_actions() == 0:
            return False
        return bool(act.do_action(0))
    if verb == "reply":
        return reply_ms(int(rest))
    if verb == "heard":
        with lock:
            got = list(heard)
            heard.clear()
        return got
    return None


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        reply = answer(line)
    except Exception as e:  # a vanished object or a broken bus: tell the test, keep serving
        reply = {"error": str(e)}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
sys.stdout.write("ready\n")
sys.stdout.flush()
loop.run()
