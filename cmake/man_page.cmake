# cmake -DIN=... -DOUT=... -DDATE=YYYY-MM-DD -DVERSION=... -P man_page.cmake
# The manual as it ships: the page in man/ with this release's date and
# version on its title line, every other byte as it is.
file(READ ${IN} page)
set(title_form "^\\.TH MAPFIX 1 [0-9-]+ \"mapfix [^\"\n]*\" ")
if(NOT page MATCHES "${title_form}")
  message(FATAL_ERROR "${IN} does not begin with .TH MAPFIX 1 DATE \"mapfix VERSION\"")
endif()
string(REGEX REPLACE "${title_form}" ".TH MAPFIX 1 ${DATE} \"mapfix ${VERSION}\" " page "${page}")
file(WRITE ${OUT} "${page}")
