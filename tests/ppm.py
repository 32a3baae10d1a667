"""Binary PPM pictures (P6, maxval 255) as the program writes them, read back for the tests."""


def parse_ppm(data):
    """The picture's width, height and RGB bytes, top row first."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]
