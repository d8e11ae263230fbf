"""The companions' Python, one module a job: the command-line conventions
(cli), the children a command starts (children), where the program and its
companions are (locations), what a build says it measures (description),
the project's version (version), and the commands themselves: repeat_runs,
count_instructions, plot and report, each run by a thin script of its name
in this package's folder (scripts/ in the source tree, PREFIX/bin
installed)."""
