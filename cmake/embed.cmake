# wv_embed_files(VAR EXT NAME...): each NAME.EXT of the calling folder becomes
# a header gen/<folder>/NAME_EXT.h in its build folder, holding the file's
# bytes as `inline constexpr char kNameExt[]`, so that page scripts stay plain
# files in the tree. VAR gets the headers (list them as sources) and the
# target adds ${CMAKE_CURRENT_BINARY_DIR}/gen to its include directories.
set(WV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_script.cmake)

function(wv_embed_files var ext)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/gen/${folder})
  string(SUBSTRING ${ext} 0 1 extFirst)
  string(TOUPPER ${extFirst} extFirst)
  string(SUBSTRING ${ext} 1 -1 extRest)
  set(headers)
  foreach(name ${ARGN})
    string(SUBSTRING ${name} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${name} 1 -1 rest)
    add_custom_command(
      OUTPUT ${gen}/${name}_${ext}.h
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${name}.${ext} -DOUT=${gen}/${name}_${ext}.h
              -DNAME=k${first}${rest}${extFirst}${extRest} -P ${WV_EMBED_SCRIPT}
      DEPENDS ${name}.${ext} ${WV_EMBED_SCRIPT}
      COMMENT "Embedding ${name}.${ext}")
    list(APPEND headers ${gen}/${name}_${ext}.h)
  endforeach()
  set(${var} ${headers} PARENT_SCOPE)
endfunction()
