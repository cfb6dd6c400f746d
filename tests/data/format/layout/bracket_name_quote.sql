select a from t where x in (select [O'Brien] from u where bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb = 1) and y = 'z'
