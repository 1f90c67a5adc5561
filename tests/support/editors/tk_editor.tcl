# A Tk text window holding the text of the first argument selected, for tests
# that copy from a real Tk application. Prints its window id once it is shown.
wm title . qv-tk-editor
text .t -width 40 -height 4
.t insert end [lindex $argv 0]
.t tag add sel 1.0 {end - 1 chars}
pack .t
# Tk takes no focus set from outside without a window manager: it takes it.
focus -force .t
update
puts [expr {[winfo id .t]}]
flush stdout
