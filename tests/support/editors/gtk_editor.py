#!/usr/bin/python3
# A GTK 3 text editor holding `text` selected, for tests that copy from a real
# GTK application. Prints its window id once it is shown.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

window = Gtk.Window(title="qv-gtk-editor")
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text(sys.argv[1])
buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()


def announce():
    print(window.get_window().get_xid(), flush=True)
    return False


GLib.idle_add(announce)
Gtk.main()
