// filled by the verdict writer
