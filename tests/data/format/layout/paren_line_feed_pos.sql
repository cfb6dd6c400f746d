select a from t where x in (1,2) and y in (1,23)
