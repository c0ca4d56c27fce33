# Checks that the folders' imports run one way (cmake -DSOURCE_DIR=... -P check_layers.cmake):
#   engine/   includes only engine/ (no console code, no widgets); inside it, each room
#             includes only itself and the rooms below it, in the order a frame passes
#             through them: core, capture, codec, record, play, mix, out. The factory
#             (engine/engine.h, engine/engine.cpp) is on top, and no room includes it;
#             no other file lies directly in engine/.
#   base/     includes only base/ and engine/ (no panel, no window)
#   app/      is included only from app/, tests/ and bench/
#   signal/   includes only signal/
# Prints every include that breaks a rule and fails when there is one.
cmake_policy(SET CMP0057 NEW)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake: SOURCE_DIR is not set")
endif()

set(_rooms core capture codec record play mix out)
set(_broken "")

# Files the layering reads: each folder's own, and each engine room's.
set(_folders app base capture controllers engine events outputs playlist remote replay setup signal)
set(_units "")
foreach(_folder IN LISTS _folders)
  list(APPEND _units "${_folder}")
endforeach()
foreach(_room IN LISTS _rooms)
  list(APPEND _units "engine/${_room}")
endforeach()

# Only the factory stays directly in engine/; every other file is in a room.
file(GLOB _engine_top RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/engine/*")
foreach(_path IN LISTS _engine_top)
  if(IS_DIRECTORY "${SOURCE_DIR}/${_path}")
    get_filename_component(_name "${_path}" NAME)
    if(NOT _name IN_LIST _rooms)
      list(APPEND _broken "${_path}: a folder of engine/ that is not a room")
    endif()
  elseif(NOT _path MATCHES "^engine/(engine\\.(h|cpp))$")
    list(APPEND _broken "${_path}: a file directly in engine/ besides the factory")
  endif()
endforeach()

foreach(_unit IN LISTS _units)
  file(GLOB _files "${SOURCE_DIR}/${_unit}/*.cpp" "${SOURCE_DIR}/${_unit}/*.h")
  string(REGEX MATCH "^engine/(.+)$" _is_room "${_unit}")
  set(_room "${CMAKE_MATCH_1}")
  set(_folder "${_unit}")
  if(_is_room)
    set(_folder "engine")
    list(FIND _rooms "${_room}" _room_level)
  endif()
  foreach(_file IN LISTS _files)
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _path "${_line}")
      string(REGEX REPLACE "^([^/]+)/.*$" "\\1" _target "${_path}")
      set(_allowed TRUE)
      if(_folder STREQUAL "engine" AND NOT _target STREQUAL "engine")
        set(_allowed FALSE)
      elseif(_folder STREQUAL "base" AND NOT _target MATCHES "^(base|engine)$")
        set(_allowed FALSE)
      elseif(_folder STREQUAL "signal" AND NOT _target STREQUAL "signal")
        set(_allowed FALSE)
      elseif(_target STREQUAL "app" AND NOT _folder STREQUAL "app")
        set(_allowed FALSE)
      endif()
      # Inside the engine: a room reaches only itself and the rooms below it.
      if(_allowed AND _is_room)
        if(_path MATCHES "^engine/([^/]+)/")
          list(FIND _rooms "${CMAKE_MATCH_1}" _target_level)
          if(_target_level LESS 0 OR _target_level GREATER _room_level)
            set(_allowed FALSE)
          endif()
        else()
          set(_allowed FALSE) # the factory on top, or a path outside the rooms
        endif()
      endif()
      if(NOT _allowed)
        file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${_file}")
        string(STRIP "${_line}" _line)
        list(APPEND _broken "${_rel}: ${_line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_broken)
  list(JOIN _broken "\n  " _text)
  message(FATAL_ERROR "includes against the layering:\n  ${_text}")
endif()
message(STATUS "layers: every include runs downwards")
