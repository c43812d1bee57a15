#!/usr/bin/python3
"""Reads the program's window as assistive technology does, through the AT-SPI registry: the
value labels (found by their descriptions) with the caption that labels each, the buttons that
are showing, the terminal panel's text, and the title and texts of an open message box (line
breaks written as \\n). Prints one "key=value" line each.
    atspi_read.py PID
"""
import sys

import pyatspi


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return relation.getTarget(0).name
    return ""


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    app = next((a for a in apps if a is not None and a.get_process_id() == pid), None)
    if app is None:
        print("no application of process %d on the accessibility bus" % pid, file=sys.stderr)
        return 1
    wanted = {"ADCP serial number": "serial", "ADCP date and time": "clock",
              "Total compass error": "total_error"}
    buttons = []
    for node in walk(app):
        role = node.getRole()
        if role == pyatspi.ROLE_LABEL and node.description in wanted:
            key = wanted[node.description]
            print("%s=%s" % (key, node.name))
            print("%s_labelled_by=%s" % (key, labelled_by(node)))
        elif role == pyatspi.ROLE_PUSH_BUTTON and node.getState().contains(pyatspi.STATE_SHOWING):
            buttons.append(node.name)
        elif role in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
            print("box_title=%s" % node.name)
            for inner in walk(node):
                if inner.getRole() == pyatspi.ROLE_LABEL and inner.name:
                    # A box breaks its long lines into rows with U+2028; read back, a row break
                    # is the space it stands for.
                    print("box_text=%s" % inner.name.replace("\u2028", " ").replace("\n", "\\n"))
        elif role == pyatspi.ROLE_TERMINAL:
            text = node.queryText()
            content = text.getText(0, -1)
            print("panel_name=%s" % node.name)
            print("panel_caret_ok=%d" % (0 <= text.caretOffset <= text.characterCount))
            lines = [line for line in content.split("\n") if line.strip()]
            for line in lines[-4:]:
                print("panel_line=%s" % line)
    print("buttons=%s" % ",".join(buttons))
    return 0


if __name__ == "__main__":
    sys.exit(main())
