"""The exception a scene's mistakes raise, shared by the package and its C++ half."""


class SceneError(Exception):
    """A mistake in a scene, its declarations or its network, as qzrender reports it.

    ``str(error)`` is qzrender's whole message, ``FILE:LINE:COLUMN: error: TEXT``;
    ``file``, ``line`` and ``column`` give the place (``line`` and ``column`` are
    None for a mistake that concerns the scene or a library as a whole) and
    ``text`` the message after the place.
    """

    def __init__(self, message, file=None, line=None, column=None, text=None):
        super().__init__(message)
        self.message = message
        self.file = file
        self.line = line
        self.column = column
        self.text = text if text is not None else message

    def __str__(self):
        return self.message
