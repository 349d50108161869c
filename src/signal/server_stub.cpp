namespace velmo::signal {}
