# The trace tests read our event formats and records with libtraceevent.
find_library(TRACEEVENT_LIB traceevent REQUIRED)
find_path(TRACEEVENT_INCLUDE traceevent/event-parse.h REQUIRED)
target_link_libraries(${name} PRIVATE ${TRACEEVENT_LIB})
target_include_directories(${name} PRIVATE ${TRACEEVENT_INCLUDE})
