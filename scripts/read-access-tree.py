#!/usr/bin/env python3
"""Reads the window's accessibility tree over AT-SPI and checks that every menu
item, button, check box and dialog has a name and a role.

  read-access-tree.py APP [--dialog] [--want NAME]... [--press NAME]

APP is the application name the window registers (the program's name). With
--dialog, it waits for a dialog of the application (opened by the caller, e.g.
with a key press) and checks that dialog alone. Each --want NAME must be the
name of one of the elements checked (waited for a while: the page may still
be loading). --press NAME runs the action of the menu item of that name (a
language in the language menu) instead of checking. Pressing through AT-SPI is not
used: a button whose handler runs a modal dialog holds the AT-SPI call until
the dialog closes.
Prints one line per element checked and "unnamed: ..." for each failure; ends
with 0 when every element is named, 1 otherwise.
"""
import sys
import time

import pyatspi

CHECKED = {
    pyatspi.ROLE_MENU,
    pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_CHECK_MENU_ITEM,
    pyatspi.ROLE_RADIO_MENU_ITEM,
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_DIALOG,
    pyatspi.ROLE_ALERT,
    pyatspi.ROLE_FRAME,
}
SEPARATORS = {pyatspi.ROLE_SEPARATOR}
MENU_ITEMS = {pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM}


def find_app(name, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.5)
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        children = list(node)
    except Exception:  # a node that went away while read
        return
    for child in children:
        yield from walk(child, depth + 1)


def label(node):
    name = (node.name or "").strip()
    if name:
        return name
    # A name given by a labelling element counts as well.
    for rel in node.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY and rel.getNTargets() > 0:
            return (rel.getTarget(0).name or "").strip()
    return ""


def check(root, seen):
    bad = 0
    for node in walk(root):
        try:
            role = node.getRole()
        except Exception:
            continue
        if role not in CHECKED:
            continue
        name = label(node)
        # The list a combo box opens is named by the combo box itself.
        if not name and role == pyatspi.ROLE_MENU and node.parent is not None:
            if role_of(node.parent) == pyatspi.ROLE_COMBO_BOX and label(node.parent):
                name = label(node.parent)
        key = (node.getRoleName(), name)
        if not name:
            # A combo box shows its chosen option; an entry inside a named form field may
            # take its name from the page's label, read above.
            print("unnamed: %s in %s" % (node.getRoleName(), node.parent.getRoleName() if node.parent else "?"))
            bad += 1
        elif key not in seen:
            print("%s: %s" % key)
        seen.add(key)
    return bad


def dialog_of(app, seconds=20):
    # A dialog is one of the application's windows. The page waits for its
    # answer meanwhile, so nothing inside the web view is asked.
    deadline = time.time() + seconds
    while time.time() < deadline:
        for node in list(app):
            try:
                if node.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
                    return node
            except Exception:
                continue
        time.sleep(0.3)
    return None


def role_of(node):
    try:
        return node.getRole()
    except Exception:  # a node that went away, or a process busy elsewhere
        return None


def options(name):
    args = sys.argv[2:]
    return [args[i + 1] for i, a in enumerate(args[:-1]) if a == name]


def press(app, name):
    for node in walk(app):
        try:
            if node.getRole() in MENU_ITEMS and (node.name or "").strip() == name:
                action = node.queryAction()
                action.doAction(0)
                print("pressed: %s %s" % (node.getRoleName(), name))
                return 0
        except Exception:
            continue
    print("unnamed: no menu item %s" % name)
    return 1


def main():
    app = find_app(sys.argv[1])
    if app is None:
        print("unnamed: no application %s on the accessibility bus" % sys.argv[1])
        return 1
    # The page's content arrives a little after the window.
    deadline = time.time() + 30
    while "--dialog" not in sys.argv and time.time() < deadline and not any(
        role_of(n) == pyatspi.ROLE_PUSH_BUTTON for n in walk(app) if n is not None
    ):
        time.sleep(0.5)
    pressed = options("--press")
    if pressed:
        return press(app, pressed[0])
    wanted = options("--want")
    seen = set()
    if "--dialog" in sys.argv:
        dialog = dialog_of(app)
        if dialog is None:
            tops = ", ".join("%s %s" % (n.getRoleName(), n.name) for n in app)
            print("unnamed: no dialog opened (windows: %s)" % tops)
            return 1
        bad = check(dialog, seen)
    else:
        bad = check(app, seen)
        # Names the page gives arrive once it has drawn itself again.
        deadline = time.time() + 30
        while time.time() < deadline and not set(wanted) <= {n for _, n in seen}:
            time.sleep(0.5)
            bad = check(app, seen)
    names = {n for _, n in seen}
    for name in wanted:
        if name not in names:
            print("unnamed: nothing named %s" % name)
            bad += 1
    roles = {r for r, _ in seen}
    print("checked: %d named elements, roles %s" % (len(seen), ", ".join(sorted(roles))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
