#!/bin/sh
# The ZMODEM receiver the chat starts, as "dsz.com" with the command line "rz", when the
# caller begins an upload; its standard input and output are the caller's line, and the
# file lands in the current directory. The DOS receiver took "rz" as its command; lrzsz's
# rz takes the protocol from its own name and refuses the word, so it is dropped here.
if [ "${1-}" = rz ]; then
    shift
fi
exec rz "$@"
