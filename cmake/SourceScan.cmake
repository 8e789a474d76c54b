# hm_scan_source(<file> <includes-var> <code-var>): what the preprocessor and the compiler see of a
# source file, for the build's checks. Lines joined at a backslash, digraphs read, comments gone:
# <includes-var> lists the header of each include directive (#include, #include_next, #import) as
# written, "<x>" or "\"x\"", or the directive's text when it names a macro; <code-var> is the text
# without comments and literals.
set(_hm_block_comment "/\\*([^*]|\\*+[^*/])*\\*+/")
set(_hm_line_comment "//[^\n]*")
set(_hm_raw_string "R\"\\(([^)]|\\)+[^)\"])*\\)+\"")
set(_hm_string "\"([^\"\\\\\n]|\\\\.)*\"")
set(_hm_char "'([^'\\\\\n]|\\\\.)*'")

function(hm_scan_source file includes_var code_var)
  file(READ ${file} text)
  # Brackets and semicolons would bend CMake's lists; neither matters to what is looked for.
  string(REGEX REPLACE "[][;\r]" " " text "${text}")
  string(REPLACE "\\\n" "" text "${text}")
  string(REPLACE "%:" "#" text "${text}")
  # Comments go; literals stay (a quoted header is one), and a comment's opening inside one is none.
  # (Each match is the comments before one token of code, kept: CMake's regex takes no empty match
  # and no group that took no part; the end of line closes the text.)
  string(REGEX REPLACE
         "((${_hm_block_comment}|${_hm_line_comment})*)(${_hm_raw_string}|${_hm_string}|${_hm_char}|[^\"'/R]+|.)"
         "\\4" text "${text}\n")
  string(REGEX MATCHALL "\n[ \t]*#[ \t]*(include_next|include|import)[^\n]*" directives "\n${text}")
  set(includes "")
  foreach(d IN LISTS directives)
    string(REGEX REPLACE "^\n[ \t]*#[ \t]*(include_next|include|import)[ \t]*" "" d "${d}")
    if(d MATCHES "^(<[^>]*>|\"[^\"]*\")")
      list(APPEND includes "${CMAKE_MATCH_1}")
    else()
      string(STRIP "${d}" d)
      list(APPEND includes "${d}")
    endif()
  endforeach()
  string(REGEX REPLACE "((${_hm_raw_string}|${_hm_string}|${_hm_char})*)([^\"'R]+|.)" "\\6" code "${text}")
  set(${includes_var} "${includes}" PARENT_SCOPE)
  set(${code_var} "${code}" PARENT_SCOPE)
endfunction()

# hm_resolve_include(<file> <written> <path-var>): the tree's own file an include of <file> names
# (<written> as hm_scan_source gives it), found beside <file> when quoted, else from the include
# roots src, src/Platform and include under SOURCE_DIR; a header the build makes from a .proto is
# that .proto. Empty when it names no file of SOURCE_DIR (a system or library header, a macro).
function(hm_resolve_include file written path_var)
  set(${path_var} "" PARENT_SCOPE)
  if(written MATCHES "^<(.*)>$")
    set(roots "")
  elseif(written MATCHES "^\"(.*)\"$")
    get_filename_component(roots ${file} DIRECTORY)
  else()
    return()
  endif()
  set(header "${CMAKE_MATCH_1}")
  if(IS_ABSOLUTE "${header}")
    return()
  endif()
  list(APPEND roots ${SOURCE_DIR}/src ${SOURCE_DIR}/src/Platform ${SOURCE_DIR}/include)
  string(REGEX REPLACE "\\.pb\\.h$" ".proto" header "${header}")
  foreach(root IN LISTS roots)
    get_filename_component(path "${root}/${header}" REALPATH)
    string(FIND "${path}" "${SOURCE_DIR}/" at)
    if(at EQUAL 0 AND EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      set(${path_var} "${path}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
