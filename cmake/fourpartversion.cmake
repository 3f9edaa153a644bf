# A Windows version resource holds four numbers: the version's parts, each missing one 0
# (0.19 is 0.19.0.0, 9.8.7 is 9.8.7.0). Sets <prefix>_DOTS ("9.8.7.0") and <prefix>_COMMAS
# ("9,8,7,0") in the caller's scope.
function(fourpartversion version prefix)
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "." dots)
  list(JOIN numbers "," commas)
  set(${prefix}_DOTS "${dots}" PARENT_SCOPE)
  set(${prefix}_COMMAS "${commas}" PARENT_SCOPE)
endfunction()
