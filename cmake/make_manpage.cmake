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
# The delivery commands are an optional part of the build: their sections are written when the
# tool has them (its `db --help` lists them).
execute_process(COMMAND ${TOOL} db --help OUTPUT_VARIABLE db_subcommands RESULT_VARIABLE status)
set(delivery_sections "")
set(delivery_synopsis "")
if(db_subcommands MATCHES "\n  update ")
  help_block(db_update db update --help)
  help_block(db_keygen db keygen --help)
  help_block(db_publish db publish --help)
  help_block(db_fetch db fetch --help)
  set(delivery_sections ".SS urlskip db update
${db_update}.SS urlskip db keygen
${db_keygen}.SS urlskip db publish
${db_publish}.SS urlskip db fetch
${db_fetch}")
  set(delivery_synopsis ".br
.B urlskip db update
\\fB\\-\\-sources\\fR \\fIFILE\\fR \\fB\\-o\\fR \\fIOUT\\fR [\\fIoptions\\fR]
.br
.B urlskip db keygen
\\fB\\-o\\fR \\fINAME\\fR
.br
.B urlskip db publish
\\fIDB\\fR \\fB\\-\\-key\\fR \\fINAME.key\\fR \\fB\\-o\\fR \\fIPUBDIR\\fR [\\fIoptions\\fR]
.br
.B urlskip db fetch
\\fIURL\\fR \\fB\\-\\-data\\fR \\fIDIR\\fR \\fB\\-\\-pubkey\\fR \\fINAME.pub\\fR [\\fIoptions\\fR]
")
endif()
help_block(report report --help)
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
${delivery_synopsis}.br
.B urlskip report
[\\fIoptions\\fR] \\fB\\-o\\fR \\fIREPORT.html\\fR [\\fILOG\\fR ...]
.br
.B urlskip squid-helper
\\fB\\-\\-data\\fR \\fIDIR\\fR [\\fIoptions\\fR]
.br
.B urlskip \\-\\-version
.SH DESCRIPTION
${overview}
.SH OPTION CONVENTIONS
Every option is accepted as \\fB\\-\\-name=value\\fR and as \\fB\\-\\-name value\\fR
(a short one as \\fB\\-o\\fR \\fIFILE\\fR and as \\fB\\-o\\fR\\fIFILE\\fR); options and operands may be mixed.
\\fB\\-\\fR names standard input wherever a file is read.
\\fB\\-\\-\\fR ends the options.
Every command and subcommand answers \\fB\\-\\-help\\fR (\\fB\\-h\\fR) and \\fB\\-\\-version\\fR.
A usage error says what is wrong on standard error, after the command's name
(\\fBurlskip db build:\\fR), names the option or subcommand meant when a mistyped one is close to
it (\\(lqdid you mean '\\-\\-hosts'?\\(rq), points to the command's \\fB\\-\\-help\\fR, and exits with 2.
Other errors, too, begin with the command's name.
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
${db_diff}${delivery_sections}
.SH URLSKIP REPORT
${report}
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
    urlskip report \\-o report.html /var/log/squid/access.log*
.fi
.SH FILES
.TP
.I prsm.db
the category database the module loads from a data folder
.TP
.I share/urlskip/prsm.db
the bundled sample database (the default of \\fBurlskip check\\fR)
.TP
.I share/urlskip/categories.txt
the names of the sample database's categories, for \\fB\\-\\-categories\\fR
.TP
.I lib/urlskip/liburlskip.so
the module the tool loads
")
