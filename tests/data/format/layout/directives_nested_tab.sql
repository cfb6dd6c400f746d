select a from (select b from t where x = 'aaaaaaaaaaaaaaaaaaaaaa' /*%if c*/ and y = 1 /*%else*/ and y = 2 /*%end*/ /*IF d*/ and z = 1 /*END*/) q
