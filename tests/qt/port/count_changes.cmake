# How many lines the port changes beyond includes and type names: ORIGINAL with those
# renamed is compared with PORTED by diff; the lines on either side that differ are
# counted, and more than LIMIT on a side fails.
#   cmake -DORIGINAL=... -DPORTED=... -DWORK=dir -DLIMIT=20 -P count_changes.cmake
file(READ ${ORIGINAL} text)
foreach(pair IN ITEMS "<QUndoCommand>=<kest/fwk/qt/command.h>" "<QUndoGroup>=<kest/fwk/qt/history_group.h>"
        "<QUndoStack>=<kest/fwk/qt/history.h>" "<QUndoView>=<kest/fwk/qt/history_view.h>"
        "QUndoCommand=Command" "QUndoStack=History" "QUndoGroup=HistoryGroup" "QUndoView=HistoryView")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
file(WRITE ${WORK}/renamed.cpp "${text}")
execute_process(COMMAND diff ${WORK}/renamed.cpp ${PORTED} OUTPUT_VARIABLE delta)
# One match per line, holding only the marker: code lines may hold semicolons.
string(REGEX MATCHALL "\n<" removed "\n${delta}")
string(REGEX MATCHALL "\n>" added "\n${delta}")
list(LENGTH removed removed_count)
list(LENGTH added added_count)
message("the port changes ${removed_count} lines of the original into ${added_count} lines:\n${delta}")
if(removed_count GREATER LIMIT OR added_count GREATER LIMIT)
    message(FATAL_ERROR "more than ${LIMIT} lines changed")
endif()
