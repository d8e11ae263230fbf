"""What a command's failure is: one line, "NAME: message", and the status it
ends with (EXIT_USAGE where the command was misused)."""

EXIT_FAILURE = 1
EXIT_USAGE = 2


class Failure(Exception):
    """A failure to report as one line, "NAME: message", ending the command
    with `status`."""

    def __init__(self, message, status=EXIT_FAILURE):
        super().__init__(message)
        self.status = status
