# The libraries whose binary interface has a baseline, abi/LIBRARY.abi: sourced by
# check.sh and update-baseline.sh.
abi_libraries=(basecommand basecommand_journal basecommand_qt)
