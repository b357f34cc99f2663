# Writes the manual page of the urlskip tool from its own help texts, so the page never drifts
# from the tool. Run as: cmake -DTOOL=path/to/urlskip -DOUTPUT=urlskip.1 -DVERSION=x.y.z -P ...
foreach(variable TOOL OUTPUT VERSION BINARY_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_manpage: ${variable} is not set")
  endif()
endforeach()

# Help text as roff: literal lines, backslashes escaped, no line read as a request.
function(help_block out_var)
  execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_manpage: '${TOOL} ${ARGN}' failed with ${status}")
  endif()
  # The defaults the built tool shows are its build tree's; the page shows the installed ones.
  string(REPLACE "${BINARY_DIR}/data" "PREFIX/share/urlskip" text "${text}")
  string(REPLACE "${BINARY_DIR}/bin/liburlskip.so" "PREFIX/lib/urlskip/liburlskip.so" text
         "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_block(overview --help)
help_block(check check --help)
help_block(domain domain --help)
help_block(db db --help)
help_block(db_build db build --help)
help_block(db_info db info --help)
help_block(db_dump db dump --help)
help_block(db_lookup db lookup --help)
help_block(db_diff db diff --help)
help_block(squid_helper squid-helper --help)
help_block(version --version)

file(WRITE ${OUTPUT}
".TH URLSKIP 1 \"\" \"urlskip ${VERSION}\" \"User Commands\"
.SH NAME
urlskip \\- check URLs through the URL-skip module and work with its category databases
.SH SYNOPSIS
.B urlskip check
[\\fIoptions\\fR] [\\fIURL\\fR ...]
.br
.B urlskip domain
[\\fB\\-\\-json\\fR] [\\fIURL\\fR ...]
.br
.B urlskip db
\\fBbuild\\fR|\\fBinfo\\fR|\\fBdump\\fR|\\fBlookup\\fR|\\fBdiff\\fR ...
.br
.B urlskip squid-helper
\\fB\\-\\-data\\fR \\fIDIR\\fR [\\fIoptions\\fR]
.br
.B urlskip \\-\\-version
.SH DESCRIPTION
${overview}
.SH OPTION CONVENTIONS
Every option is accepted as \\fB\\-\\-name=value\\fR and as \\fB\\-\\-name value\\fR.
\\fB\\-\\fR names standard input wherever a file is read.
\\fB\\-\\-\\fR ends the options.
A usage error prints one line and a pointer to the command's \\fB\\-\\-help\\fR, and exits with 2.
Every command checks its standard output when it finishes and names the cause when anything it
printed was lost (for example on a full disk); it then exits with 4 unless it already failed
for another reason.
.SH URLSKIP CHECK
${check}
.SH URLSKIP DOMAIN
${domain}
.SH URLSKIP DB
${db}
.SS urlskip db build
${db_build}
.SS urlskip db info
${db_info}
.SS urlskip db dump
${db_dump}
.SS urlskip db lookup
${db_lookup}
.SS urlskip db diff
${db_diff}
.SH URLSKIP SQUID-HELPER
${squid_helper}
.SH VERSION
${version}
.SH EXAMPLES
Why was a URL answered as it was:
.PP
.nf
    urlskip check \\-\\-explain \\-\\-categories categories.txt https://ads.example.com/
.fi
.PP
Which categories did last week's proxy log hit:
.PP
.nf
    urlskip check \\-\\-format squid \\-\\-summary \\-q \\-\\-input /var/log/squid/access.log
.fi
.SH FILES
.TP
.I prsm.db
the category database the module loads from a data folder
.TP
.I share/urlskip/prsm.db
the bundled sample database (the default of \\fBurlskip check\\fR)
.TP
.I lib/urlskip/liburlskip.so
the module the tool loads
")
